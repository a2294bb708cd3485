// The digest check of a 50 MiB update package (size and SHA-256 against the manifest, 1 MiB
// reads) beside `sha256sum` of the same file, with the growth of resident memory during the
// check. The package stays in the page cache for both.
//
//   build/release/update_digest_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/sha256_stream.h"
#include "update/install.h"

namespace {

constexpr std::size_t kPackageBytes = std::size_t{50} << 20;

std::string package_path;
update::UpdateManifest manifest;
long max_growth_kib = 0;

// Skips the six characters of "VmRSS:"; stol then passes over the blanks and stops before the
// unit. Returns -1 when the line is not there.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Writes the package in 1 MiB chunks and hashes the same bytes on the way, so the manifest is
// ready without reading the file back.
void make_package() {
  package_path = fmt::format("/tmp/update_digest_bench_{}.bin", getpid());
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + i / 4099);
  crypto::Sha256Stream sha;
  const int fd = open(package_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::size_t written = 0; written < kPackageBytes; written += chunk.size()) {
    // The chunk number, 0 to 49, goes into the first byte, so no two chunks of the package are
    // equal.
    chunk[0] = static_cast<char>(written >> 20);
    // A failed open is caught here as well: writing to descriptor -1 fails and ends the program.
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    sha.add(std::string_view(chunk.data(), chunk.size()));
  }
  close(fd);
  manifest.size = kPackageBytes;
  manifest.sha256 = sha.finish_hex();
}

void BM_VerifyDownloadDigest(benchmark::State& state) {
  const long before = rss_kib();
  for (auto _ : state) {
    if (!update::verify_download_digest(package_path, manifest)) state.SkipWithError("digest refused");
    // Keeps the largest growth seen. The variable is global, so the peak also carries over when
    // the library calls this function again with another iteration count.
    max_growth_kib = std::max(max_growth_kib, rss_kib() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
  state.counters["rss_growth_kib"] = static_cast<double>(max_growth_kib);
}
BENCHMARK(BM_VerifyDownloadDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const std::string command = fmt::format("sha256sum {}", package_path);
  for (auto _ : state) {
    // The time of a run includes starting the shell and the sha256sum process, not the hashing
    // alone.
    FILE* p = popen(command.c_str(), "r");
    char out[128] = {0};
    const bool read = p && fgets(out, sizeof out, p) != nullptr;
    // The order matters: pclose comes before the test of read, so the child is waited for even
    // when it printed nothing. The first 64 characters of the output are the hex digest; the file
    // name follows them.
    if (!p || pclose(p) != 0 || !read || std::string_view(out).substr(0, 64) != manifest.sha256)
      state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Both benchmarks read the path and the manifest from the globals, so the package has to exist
  // before they run.
  make_package();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(package_path);
  return 0;
}
