#include "platform/net_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

namespace platform::net_info {
namespace {

std::mutex source_mutex;
ListenerSource test_source;

constexpr const char* kListenState = "0A";

struct Row {
  std::uint16_t port = 0;
  unsigned long inode = 0;
};

// Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::optional<std::vector<Row>> read_table(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    Row r;
    r.port = static_cast<std::uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
    r.inode = std::strtoul(inode.c_str(), nullptr, 10);
    rows.push_back(r);
  }
  return rows;
}

// Socket inode to process id, from the fd links "socket:[inode]" of every visible process.
std::unordered_map<unsigned long, int> socket_owners() {
  std::unordered_map<unsigned long, int> owners;
  DIR* proc = opendir("/proc");
  if (!proc) return owners;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[64] = {};
      const std::string link = fd_dir + "/" + f->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<std::size_t>(n));
      if (t.rfind("socket:[", 0) != 0) continue;
      owners.emplace(std::strtoul(t.c_str() + 8, nullptr, 10), static_cast<int>(pid));
    }
    closedir(fds);
  }
  closedir(proc);
  return owners;
}

std::optional<std::vector<TcpListener>> system_listeners(Family family, std::uint16_t port) {
  auto rows = read_table(family == Family::V4 ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!rows) return std::nullopt;
  std::erase_if(*rows, [&](const Row& r) { return r.port != port; });
  std::vector<TcpListener> out;
  if (rows->empty()) return out;  // the owner walk over /proc is only paid for a port in use
  const auto owners = socket_owners();
  for (const Row& r : *rows) {
    auto it = owners.find(r.inode);
    out.push_back(TcpListener{r.port, it == owners.end() ? 0 : it->second});
  }
  return out;
}

}  // namespace

std::optional<std::vector<TcpListener>> tcp_listeners(Family family, std::uint16_t port) {
  {
    std::lock_guard lk(source_mutex);
    if (test_source) return test_source(family, port);
  }
  return system_listeners(family, port);
}

void set_tcp_listeners_for_tests(ListenerSource source) {
  std::lock_guard lk(source_mutex);
  test_source = std::move(source);
}

}  // namespace platform::net_info
