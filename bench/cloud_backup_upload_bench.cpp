// Uploading a 100 MiB daily backup to a loopback stand-in of the cloud service: the whole
// compress-hash-send of the cloud copy, against `gzip -6` of the same file, with the growth of
// the process's peak memory over the compressed size.
//
//   build/release/cloud_backup_upload_bench
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "backup_restore/cloud_backup.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{100} << 20;
constexpr std::size_t kMaxGrowth = std::size_t{4} << 20;

// Reads each request (discarding the body) and answers {"ok":true}.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[65536];
      std::size_t length = 0, got = 0;
      for (;;) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (length == 0 && head.find("\r\n\r\n") == std::string::npos) {
          head.append(buf, static_cast<std::size_t>(n));
          const auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          const auto at = head.find("Content-Length: ");
          length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
          got = head.size() - end - 4;
        } else {
          got += static_cast<std::size_t>(n);
        }
        if (got >= length) break;
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
          "{\"ok\":true}";
      (void)write(c, answer.data(), answer.size());
      close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A database-like file: pages of repeated records with some random bytes, written in pieces.
void write_backup(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 random(1);
  std::string page(4096, '\0');
  for (std::size_t written = 0; written < kFileBytes; written += page.size()) {
    for (std::size_t i = 0; i < page.size(); ++i)
      page[i] = i % 64 < 16 ? static_cast<char>(random()) : static_cast<char>("人員卡號門禁"[i % 18]);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_CloudBackupUpload(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvi-cloud-upload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string db_path = (dir / "agent.sqlite").string();
  const std::string file = (dir / "daily.sqlite").string();
  write_backup(file);
  Sink sink;
  setenv(cloud::kCloudUrlEnv, sink.url().c_str(), 1);
  cloud::State s;
  s.site_id = "site-1";
  s.secret = "secret-1";
  s.backup_enabled = true;
  s.backup_max_mb = 200;
  (void)cloud::save_cloud_state(db_path, s);

  const auto g0 = std::chrono::steady_clock::now();
  const std::string gzip_command = "gzip -6 -c '" + file + "' > /dev/null";
  const int gzip_status = std::system(gzip_command.c_str());
  const double gzip_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();

  // The HTTP and TLS libraries load and set themselves up on first use, once per process (the
  // service's heartbeat has done so long before a backup): a small upload first keeps that out
  // of the upload's own memory.
  const std::string small = (dir / "small.sqlite").string();
  {
    std::ofstream out(small, std::ios::binary);
    out << std::string(65536, 'x');
  }
  (void)backup_restore::cloud_backup_upload(db_path, sink.url(), "2026-03-01", small);
  const long before = peak_kib();
  std::uint64_t size = 0;
  double worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto sent = backup_restore::cloud_backup_upload(db_path, sink.url(), "2026-03-02", file);
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!sent) state.SkipWithError(sent.error().text.c_str());
    else size = *sent;
  }
  const double growth = static_cast<double>(peak_kib() - before) * 1024.0;
  state.counters["gzip6_s"] = gzip_status == 0 ? gzip_seconds : -1;
  state.counters["upload_over_gzip6"] = gzip_status == 0 ? worst / gzip_seconds : -1;
  state.counters["gzip_MiB"] = static_cast<double>(size) / 1048576.0;
  state.counters["peak_growth_MiB"] = growth / 1048576.0;
  state.counters["growth_within_bound"] = growth <= static_cast<double>(size + kMaxGrowth) ? 1 : 0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CloudBackupUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
