/*
 * Finds the local service and talks to it over plain sockets. discover_service_port derives port
 * and token from files beside the service's database, with fallbacks for the port; the resulting
 * address goes into answer_body, which sends one HTTP request over loopback and returns the raw
 * body of a 200 answer. tray_http_request parses that body as JSON, while fetch_status hands the
 * text to read_status. Failures come back as fixed user texts or as an empty optional.
 */
#include "client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "tray_status/tray_token.h"
#include "utf8.h"

namespace tray {
namespace {

constexpr std::string_view kRegistryPort = "Port";
constexpr std::uint16_t kDefaultPort = 7010;
constexpr auto kRequestTemplate = FMT_STRING("{} {} HTTP/1.1\r\nHost: {}\r\n{}Connection: close\r\n\r\n");
constexpr auto kPostHeaders = FMT_STRING("Origin: http://{}\r\nContent-Length: 0\r\n");
constexpr auto kTokenHeader = FMT_STRING("{}: {}\r\n");

// The runtime file named by the service's command line: beside the word after "service".
std::optional<std::string> runtime_file_of_command_line(const Shell& shell) {
  auto line = shell.service_command_line();
  if (!line) return std::nullopt;
  auto words = split_command_words(*line);
  // Stops one word early because a path must follow: "service" as the last word finds nothing. For
  // "service C:\data\a.db" the result is "C:\data\runtime.json"; a path without a separator gives
  // none.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "service") continue;
    // Both separators count: the service's paths are Windows paths there, POSIX paths here.
    const std::string& db = words[i + 1];
    auto cut = db.find_last_of("/\\");
    if (cut == std::string::npos) return std::nullopt;
    return db.substr(0, cut + 1) + "runtime.json";
  }
  return std::nullopt;
}

// An unreadable file, invalid UTF-8, broken JSON or a port that is no integer gives none, so the
// caller can try its next source. Parsing runs with exceptions off; a failed parse yields a
// discarded value, which is not an object.
std::optional<std::uint16_t> runtime_port(const Shell& shell, const std::string& path) {
  auto content = shell.read_file(path);
  if (!content || !base::is_valid_utf8(*content)) return std::nullopt;
  auto value = nlohmann::json::parse(*content, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto port = value.find("port");
  if (port == value.end() || !port->is_number_integer()) return std::nullopt;
  // The range is checked before narrowing, since 65536 cast to 16 bits would become 0. The parser
  // stores non-negative integers as unsigned, so a negative number reaches the signed branch and
  // is refused there.
  if (port->is_number_unsigned()) {
    auto v = port->get<std::uint64_t>();
    if (v < 65536) return static_cast<std::uint16_t>(v);
    return std::nullopt;
  }
  auto v = port->get<std::int64_t>();
  if (v >= 0 && v < 65536) return static_cast<std::uint16_t>(v);
  return std::nullopt;
}

// The service's token in the file beside the runtime file; empty when there is none to read.
std::string runtime_token(const Shell& shell, const std::string& runtime) {
  // Beside it under either separator, as the runtime file was found.
  const auto cut = runtime.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : runtime.substr(0, cut + 1);
  auto content = shell.read_file(folder + std::string(tray_status::kTrayTokenFile));
  if (!content) return {};
  // Trimmed because the token is put into a header line, where a trailing line break would end the
  // header early.
  return std::string(base::trim_space(*content));
}

// Owns the descriptor and closes it on every return path of answer_body. Copying is deleted since
// two owners would close the same number twice; a negative fd is allowed and left alone.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects in non-blocking mode so that the wait is bounded by limit instead of the system's own
// connect time-out. On failure the descriptor stays non-blocking, and the caller closes it.
bool connect_within(int fd, const ServiceAddress& address, std::chrono::milliseconds limit) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0 && errno != EINPROGRESS) return false;
  if (r != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = poll(&p, 1, static_cast<int>(limit.count())); while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // poll also reports a refused connection as ready, so SO_ERROR has to tell success from
    // failure.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // Back to blocking mode, which the send loop and the receive time-out in answer_body rely on.
  fcntl(fd, F_SETFL, flags);
  return true;
}

// The body of a 200 answer, unparsed: the status reading must see members named twice.
std::expected<std::string, std::string> answer_body(const Shell& shell, const ServiceAddress& address,
                                                    std::string_view method, std::string_view path) {
  Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0 || !connect_within(sock.fd(), address, shell.connect_timeout))
    return std::unexpected(std::string(kNoAnswer));
  // Splits milliseconds into the two fields: 1500 becomes 1 s and 500000 µs. The limit applies to
  // a single recv, not to the whole reply.
  timeval tv{};
  tv.tv_sec = shell.receive_timeout.count() / 1000;
  tv.tv_usec = static_cast<suseconds_t>((shell.receive_timeout.count() % 1000) * 1000);
  (void)setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string host = address_text(address);
  std::string extra = method == "POST" ? fmt::format(kPostHeaders, host) : std::string();
  if (!address.token.empty()) extra += fmt::format(kTokenHeader, tray_status::kTrayTokenHeader, address.token);
  const std::string request = fmt::format(kRequestTemplate, method, path, host, extra);
  std::string_view rest(request);
  while (!rest.empty()) {
    // send may take only part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL
    // turns a closed connection into an error return instead of a SIGPIPE that would end the
    // program.
    ssize_t n = send(sock.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(kCannotSend));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(sock.fd(), buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // End of stream marks the end of the reply, which is why the request asks for "Connection:
    // close".
    if (n == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(std::string(kReadFailed));  // includes the receive time-out
  }
  if (!base::is_valid_utf8(reply)) return std::unexpected(std::string(kReadFailed));
  auto header_end = reply.find("\r\n\r\n");
  if (header_end == std::string::npos) return std::unexpected(std::string(kBadAnswer));
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 200")) return std::unexpected(std::string(kNotNow));
  return reply.substr(header_end + 4);
}

}  // namespace

// Fails only when the command line names no usable path and ProgramData is not set. A missing
// runtime file or token is no error: the port falls back and the token stays empty, in which case
// no token header is sent.
std::expected<ServiceAddress, std::string> discover_service_port(const Shell& shell) {
  auto runtime = runtime_file_of_command_line(shell);
  if (!runtime) {
    auto data = shell.environment("ProgramData");
    if (!data) return std::unexpected(std::string(kNoServiceFound));
    runtime = (std::filesystem::path(*data) / "Orvi Access" / "runtime.json").string();
  }
  ServiceAddress address{kDefaultPort, runtime_token(shell, *runtime)};
  if (auto port = runtime_port(shell, *runtime)) address.port = *port;
  else if (auto reg = shell.registry_dword(kRegistryPort); reg && *reg >= 1 && *reg <= 65535)
    address.port = static_cast<std::uint16_t>(*reg);
  return address;
}

std::expected<nlohmann::json, std::string> tray_http_request(const Shell& shell, const ServiceAddress& address,
                                                             std::string_view method, std::string_view path) {
  auto body = answer_body(shell, address, method, path);
  if (!body) return std::unexpected(body.error());
  auto value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string(kBadAnswer));
  return value;
}

std::optional<Status> fetch_status(const Shell& shell, const ServiceAddress& address) {
  auto body = answer_body(shell, address, "GET", kStatusPath);
  if (!body) return std::nullopt;
  return read_status(*body);
}

}  // namespace tray
