// The streamed backup download of a 1 GiB file over loopback TCP, against a plain read-and-write
// copy of the same file to the same kind of socket, in alternating rounds so that a busy moment
// of the machine weighs on both; with the growth of resident memory during each.
//
//   build/release/backup_download_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_server.h"
#include "http/backup_download.h"
#include "net/streams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
// The plain copy hands each read of this size to one write_all, so the 1 GiB file takes 131,072
// rounds.
constexpr std::size_t kCopyBuffer = 8192;

std::string file_path;
int listen_fd = -1;
std::uint16_t listen_port = 0;

// Sums over the transfers of one kind. The bytes are those the client received, so they can exceed
// the file size when the sender adds its own, such as an HTTP header; the memory figure is the
// largest growth in one transfer, not a sum.
struct Totals {
  double seconds = 0;
  double bytes = 0;
  long max_rss_growth_kib = 0;
};
// At file scope because main prints them after the benchmark has returned.
Totals streamed, copied;

// Resident memory of the whole process, the client thread's included. For "VmRSS:   5120 kB" the 6
// characters of the label are cut, stol skips the blanks and stops at the unit, giving 5120; -1
// means the line was not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void make_file() {
  const int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bench_server::check(fd >= 0, "cannot create the backup file");
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + i / 4099);
  for (std::size_t written = 0; written < kFileBytes; written += chunk.size())
    bench_server::check(write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()), "short write");
  close(fd);
}

void listen_loopback() {
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back below.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  bench_server::check(bind(listen_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(listen_fd, 4) == 0 &&
                          getsockname(listen_fd, reinterpret_cast<sockaddr*>(&in), &len) == 0,
                      "cannot listen on loopback");
  listen_port = ntohs(in.sin_port);
}

// One transfer: `send` writes to the accepted socket while this thread's client drains it.
template <class Send>
void one_transfer(Totals& t, Send send) {
  // The client thread adds to this without a lock, so it may be read here only after the join.
  std::size_t received = 0;
  std::thread client([&] {
    const int fd = bench_server::connect_loopback(listen_port);
    std::array<char, 1 << 16> buf;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) received += static_cast<std::size_t>(n);
    close(fd);
  });
  const int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  bench_server::check(conn >= 0, "accept failed");
  const long rss_before = rss_kib();
  // Connecting is not timed, but the clock runs until the client has drained the last byte, so
  // data still in socket buffers is not counted as delivered.
  const auto start = Clock::now();
  {
    // The client reads until end of file and nothing else here closes conn, so the stream must end
    // with this block, before the join, or the join would wait forever.
    net::PlainStream stream(conn);
    bench_server::check(send(stream), "transfer failed");
  }
  client.join();
  t.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  t.bytes += static_cast<double>(received);
  t.max_rss_growth_kib = std::max(t.max_rss_growth_kib, rss_kib() - rss_before);
  bench_server::check(received >= kFileBytes, "client received less than the file");
}

bool send_download(net::PlainStream& s) {
  return http::send_backup_file([&](std::string_view b) { return s.write_all(b); }, file_path, "備份 bench.sqlite")
      .has_value();
}

// A read that fails or ends early leaves ok true; the byte count checked in one_transfer is what
// catches a short copy.
bool plain_copy(net::PlainStream& s) {
  const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, kCopyBuffer> buf;
  bool ok = true;
  for (ssize_t n; ok && (n = read(fd, buf.data(), buf.size())) > 0;)
    ok = s.write_all(std::string_view(buf.data(), static_cast<std::size_t>(n))).has_value();
  close(fd);
  return ok;
}

// Total bytes over total time, so slow rounds weigh by their length: 1 GiB in 0.5 s gives 2048.
double mib_per_s(const Totals& t) { return t.bytes / t.seconds / (1 << 20); }

void BM_DownloadAgainstPlainCopy(benchmark::State& state) {
  one_transfer(streamed, send_download);  // warms the page cache for both
  // Drops the warm-up transfer from the figures.
  streamed = {};
  for (auto _ : state) {
    one_transfer(copied, plain_copy);
    one_transfer(streamed, send_download);
  }
  state.counters["download_MiB_per_s"] = mib_per_s(streamed);
  state.counters["copy_MiB_per_s"] = mib_per_s(copied);
  state.counters["ratio"] = mib_per_s(streamed) / mib_per_s(copied);
  state.counters["download_rss_growth_KiB"] = static_cast<double>(streamed.max_rss_growth_kib);
  state.counters["copy_rss_growth_KiB"] = static_cast<double>(copied.max_rss_growth_kib);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a socket the client has closed then returns an error that the checks can report,
  // instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  const auto dir = bench_db::fresh_folder("backup_download").dir;
  file_path = (dir / "backup.sqlite").string();
  make_file();
  listen_loopback();

  // Real time, because part of the work is done by the client thread, which the CPU time of the
  // benchmark's own thread leaves out.
  benchmark::RegisterBenchmark("send_backup_file of 1 GiB over loopback, against a plain 8 KiB read-and-write copy",
                               BM_DownloadAgainstPlainCopy)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Both totals stay zero when a filter leaves the benchmark out, and the rates would divide by
  // zero.
  if (streamed.seconds > 0 && copied.seconds > 0)
    fmt::print("download {:.0f} MiB/s, plain copy {:.0f} MiB/s, ratio {:.3f} (at least 0.8 wanted); "
               "resident memory growth: download {} KiB, copy {} KiB\n",
               mib_per_s(streamed), mib_per_s(copied), mib_per_s(streamed) / mib_per_s(copied),
               streamed.max_rss_growth_kib, copied.max_rss_growth_kib);
  return 0;
}
