#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::serial {
namespace {

constexpr const char* kMapVariable = "ORVI_ACCESS_SERIAL_MAP";

SysError sys_error(int err) { return SysError{err, std::strerror(err)}; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> com_number(std::string_view name) {
  name = trim(name);
  if (name.size() < 4) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return std::nullopt;
  }
  std::uint32_t n = 0;
  auto digits = name.substr(3);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

struct MapEntry {
  std::uint32_t number;
  std::string path;
};

std::vector<MapEntry> port_map() {
  std::vector<MapEntry> out;
  const char* env = std::getenv(kMapVariable);
  if (!env) return out;
  std::string_view rest(env);
  while (!rest.empty()) {
    auto cut = rest.find(';');
    auto item = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto number = com_number(item.substr(0, eq));
    auto path = trim(item.substr(eq + 1));
    if (number && !path.empty()) out.push_back({*number, std::string(path)});
  }
  return out;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left < 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when time ran out.
std::expected<bool, SysError> wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;  // a wait longer than poll can take in one call
    }
    if (errno != EINTR) return std::unexpected(sys_error(errno));
  }
}

}  // namespace

std::string device_path(std::uint32_t number) {
  std::string path;
  for (auto& e : port_map()) {
    if (e.number == number) path = e.path;  // the last entry for a number wins
  }
  if (!path.empty()) return path;
  return "/dev/ttyS" + std::to_string(std::uint64_t{number} - 1);
}

std::expected<Port, OpenError> Port::open(std::uint32_t number) {
  const std::string path = device_path(number);
  // Non-blocking so that a line without carrier does not hold the open; reads wait in poll.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenError{OpenStage::Open, sys_error(errno)});
  Port port(fd);
  if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(OpenError{OpenStage::Open, sys_error(errno)});

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return std::unexpected(OpenError{OpenStage::ReadSettings, sys_error(errno)});
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return std::unexpected(OpenError{OpenStage::Setup, sys_error(errno)});

  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    return std::unexpected(OpenError{OpenStage::Setup, sys_error(errno)});
  }
  if (::tcflush(fd, TCIFLUSH) != 0) return std::unexpected(OpenError{OpenStage::Setup, sys_error(errno)});
  return port;
}

Port::Port(Port&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Port& Port::operator=(Port&& o) noexcept {
  if (this != &o) {
    close_fd();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Port::~Port() { close_fd(); }

void Port::close_fd() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, SysError> Port::write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(sys_error(errno));
    auto ready = wait_for(fd_, POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
  }
  return done;
}

std::expected<std::size_t, SysError> Port::read(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) {
  auto ready = wait_for(fd_, POLLIN, std::chrono::steady_clock::now() + timeout);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(sys_error(errno));
  }
}

std::vector<std::uint32_t> list_port_numbers() {
  namespace fs = std::filesystem;
  std::vector<std::uint32_t> out;
  std::error_code ec;
  fs::directory_iterator it("/sys/class/tty", ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    const std::string name = it->path().filename().string();
    if (name.rfind("ttyS", 0) != 0) continue;
    std::uint32_t index = 0;
    auto digits = std::string_view(name).substr(4);
    auto [p, perr] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (perr != std::errc() || p != digits.data() + digits.size() || index == UINT32_MAX) continue;
    // The 8250 driver lists every possible port; a UART type of 0 means nothing is there.
    std::ifstream type(it->path() / "type");
    int uart = 0;
    if (!(type >> uart) || uart == 0) continue;
    out.push_back(index + 1);
  }
  for (auto& e : port_map()) {
    struct stat st{};
    if (::stat(e.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) out.push_back(e.number);
  }
  return out;
}

}  // namespace platform::serial
