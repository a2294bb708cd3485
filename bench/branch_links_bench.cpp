// The head office with 200 live branch links whose hosts ping every 15 s: the CPU the link
// threads take, and what one card-machine exchange over a link costs while the others ping.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <variant>
#include <vector>

#include "bench_db.h"
#include "base/json.h"
#include "branch/branch_exchange.h"
#include "branch/link_messages.h"
#include "branch/live_links.h"
#include "branch/websocket.h"
#include "protocol/branch_link.h"

namespace {

using namespace std::chrono_literals;
namespace json = base::json;

constexpr int kLinks = 200;
constexpr auto kPingEvery = 15s;

bool send_masked(int fd, std::uint8_t op, std::string_view payload) {
  static std::mt19937 gen(7);
  const std::string frame = branch::encode_websocket_frame(op, payload, static_cast<std::uint32_t>(gen()));
  return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// Waits for the next whole frame on a host's end.
std::optional<branch::Frame> next_frame(int fd, std::string& buffer) {
  branch::PartialMessage partial;  // the head office writes every message as one frame
  for (;;) {
    auto taken = branch::read_websocket_frame(buffer, branch::FrameFrom::server, partial);
    if (!taken) return std::nullopt;
    if (auto* f = std::get_if<branch::Frame>(&*taken)) return std::move(*f);
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int next_fleet() {
  static int n = 0;
  return ++n;
}

// `count` branches, each with a live link on a socket pair; the host ends stay here.
struct Fleet {
  // A folder of its own per fleet: the database layer refuses to create a file again at a path
  // it opened before.
  explicit Fleet(int count) : folder(bench_db::filled("branch_links_" + std::to_string(next_fleet()), [count](db::Db& db) {
                                for (int i = 1; i <= count; ++i)
                                  bench_db::must(db.run("INSERT INTO branches(id, name, created_at) VALUES (?1, ?2, 1)",
                                                        i, "branch " + std::to_string(i)));
                              })) {
    branch::install_branch_relay();
    for (int i = 1; i <= count; ++i) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
      branch::live_branch_link_count().fetch_add(1);
      links.emplace_back([fd = fds[0], i, path = folder.path] {
        branch::serve_branch_link(fd, {}, schema::connector(path), i, "branch");
      });
      hosts.push_back(fds[1]);
      buffers.emplace_back();
      send_masked(fds[1], branch::kOpText, R"({"app":"0.2.192","proto":1,"t":"hello"})");
      if (!next_frame(fds[1], buffers.back())) std::abort();  // welcome
    }
    while (static_cast<int>(branch::live_link_snapshot().size()) < count) std::this_thread::sleep_for(1ms);
  }
  ~Fleet() {
    for (int fd : hosts) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : links) t.join();
    for (int fd : hosts) ::close(fd);
    std::filesystem::remove_all(folder.dir);
  }
  double link_cpu() {
    double sum = 0;
    for (auto& t : links) sum += thread_cpu_seconds(t);
    return sum;
  }
  // Pings the hosts `first` and up in turn, each once per kPingEvery, and drains the pongs.
  std::thread pinger(std::size_t first, std::atomic<bool>& stop) {
    return std::thread([this, first, &stop] {
      const auto pause = std::chrono::milliseconds(kPingEvery) / static_cast<int>(hosts.size() - first);
      for (std::size_t i = first; !stop.load(); i = i + 1 < hosts.size() ? i + 1 : first) {
        send_masked(hosts[i], branch::kOpPing, "hb");
        (void)next_frame(hosts[i], buffers[i]);
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!stop.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      }
    });
  }

  bench_db::Folder folder;
  std::vector<std::thread> links;
  std::vector<int> hosts;
  std::vector<std::string> buffers;
};

// One full ping round of 200 links; the figure is the link threads' CPU as a share of one core.
void BM_LiveLinksPinging(benchmark::State& state) {
  Fleet fleet(kLinks);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    const double cpu_before = fleet.link_cpu();
    const auto started = std::chrono::steady_clock::now();
    auto pinger = fleet.pinger(0, stop);
    std::this_thread::sleep_for(kPingEvery);
    stop.store(true);
    pinger.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["head_cpu_pct_of_one_core"] = (fleet.link_cpu() - cpu_before) / wall * 100.0;
  }
}
BENCHMARK(BM_LiveLinksPinging)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Exchanges on link 1, whose host echoes each request; arg 0: that link alone, arg 1: with 199
// more links pinging.
void BM_ExchangeOverALink(benchmark::State& state) {
  const bool crowd = state.range(0) == 1;
  Fleet fleet(crowd ? kLinks : 1);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    int fd = fleet.hosts[0];
    std::string& buffer = fleet.buffers[0];
    while (auto f = next_frame(fd, buffer)) {
      if (f->opcode != branch::kOpText) continue;
      const auto x = branch::read_message(f->payload);
      const auto id = branch::integer_member(x, "id").value_or(0);
      send_masked(fd, branch::kOpText,
                  json::dump(json::Object{{"bytes", branch::text_member(x, "pkt").value_or("")},
                                          {"end", "done"}, {"id", id}, {"sent", true}, {"t", "r"}}));
    }
  });
  std::thread pinger;
  if (crowd) pinger = fleet.pinger(1, stop);
  const protocol::Bytes frame(34, 0x5A);
  for (auto _ : state) {
    auto r = protocol::branch_tunnel_exchange("b1/10.0.0.1:1621", frame, 3s, protocol::ReplyEnd::standard());
    if (!r || r->bytes != frame) state.SkipWithError("exchange failed");
  }
  stop.store(true);
  if (pinger.joinable()) pinger.join();
  ::shutdown(fleet.hosts[0], SHUT_RDWR);
  echo.join();
}
BENCHMARK(BM_ExchangeOverALink)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
