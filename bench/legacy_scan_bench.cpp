// The scan of a large older installation: 370 daily history files holding 1,000,000 events
// (5 % of them filed again in the next day's file), 370 daily punch files and a people file of
// 50,000 positions. Reports the peak resident memory of the process as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "legacy/history_records.h"
#include "legacy_migration/legacy_scan.h"

namespace {

namespace fs = std::filesystem;

// Writes an older installation to disk once, as a people file plus a pair of daily files per day,
// and then times repeated scans of the two folders. The folder is a function-local static built
// before the timed loop, so writing it costs no measured time. The scan only reads what the
// fixture's byte offsets put there, so record sizes and offsets here must stay in step with the
// layout the scanner expects.
constexpr int kDays = 370;
constexpr std::size_t kEvents = 1000000;
constexpr std::size_t kPositions = 50000;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stores the value low byte first: 480 (0x01E0) becomes E0 01. The string must already reach past
// at + 1, since nothing here grows it.
void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

const bench_db::Folder& installation() {
  static const bench_db::Folder folder = [] {
    bench_db::Folder f = bench_db::fresh_folder("legacy_scan");
    const fs::path client = f.dir / "701Client";
    const fs::path server = f.dir / "701Server";
    fs::create_directories(client);
    fs::create_directories(server);

    // Position 0 stays all zero; the loop fills 1 to 49,999, which still fits the 16-bit number at
    // offset 2. The name goes in as UTF-16 units from offset 56.
    std::string usr(576 * kPositions, '\0');
    for (std::size_t n = 1; n < kPositions; ++n) {
      const std::u16string name = u"員工" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
      for (std::size_t k = 0; k < name.size(); ++k) put_u16(usr, 576 * n + 56 + 2 * k, name[k]);
      put_u16(usr, 576 * n + 2, static_cast<std::uint16_t>(n));
    }
    write(client / "Default.usr", usr);

    // Rounded up, because 370 days of 2,702 would stop at 999,740. With 2,703 a day the last file
    // is cut short at 2,593 events, and the total is exactly 1,000,000.
    const std::size_t per_day = kEvents / kDays + 1;
    const std::size_t repeats = per_day / 20;
    std::size_t made = 0;
    std::vector<std::string> previous;
    for (int d = 0; d < kDays && made < kEvents; ++d) {
      const std::chrono::year_month_day day(std::chrono::sys_days(std::chrono::year(2023) / 1 / 1) +
                                            std::chrono::days(d));
      const std::string stem = fmt::format("{:04}{:02}{:02}", static_cast<int>(day.year()),
                                           static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
      std::string msg;
      std::vector<std::string> records;
      for (std::size_t j = 0; j < per_day && made < kEvents; ++j, ++made) {
        std::string r;
        // The first 135 records of a day are byte copies of the previous day's first 135, old date
        // included. As that head is itself copied from the second day on, the first 135 events of
        // 1 January 2023 run through all later files. The first day has nothing to copy.
        if (j < repeats && j < previous.size()) {
          r = previous[j];
        } else {
          legacy::HistoryEvent e;
          // Stays within 1 to 254, and the user number below within 1 to 65,535, so neither is
          // ever 0 or overflows its field.
          e.node = static_cast<std::uint8_t>(1 + made % 254);
          e.func_code = 11;
          e.year = static_cast<int>(day.year());
          e.month = static_cast<std::uint8_t>(static_cast<unsigned>(day.month()));
          e.day = static_cast<std::uint8_t>(static_cast<unsigned>(day.day()));
          // One event per second from midnight; the highest j, 2,702, gives 00:45:02.
          e.hour = static_cast<std::uint8_t>(j / 3600);
          e.minute = static_cast<std::uint8_t>(j / 60 % 60);
          e.second = static_cast<std::uint8_t>(j % 60);
          e.user_no = static_cast<std::uint16_t>(1 + made % 65535);
          e.card = static_cast<std::uint32_t>(made);
          const auto bytes = legacy::encode_history_record(e);
          r.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          // The date is written into the encoded bytes 83 to 85 as day, month and year less 2000,
          // so 5 January 2024 ends as 5, 1, 24.
          r[85] = static_cast<char>(e.year - 2000);
          r[84] = static_cast<char>(e.month);
          r[83] = static_cast<char>(e.day);
        }
        msg += r;
        records.push_back(std::move(r));
      }
      // Kept for the next day's copies; the records were already appended to msg before being
      // moved.
      previous = std::move(records);
      write(server / (stem + ".msg"), msg);

      std::string dut(48 * 1000, '\0');
      for (std::size_t n = 1; n < 1000; ++n) {
        put_u16(dut, 48 * n + 28, static_cast<std::uint16_t>(480 + n % 60));
        put_u16(dut, 48 * n + 30, static_cast<std::uint16_t>(1020 + n % 60));
      }
      write(server / (stem + ".dut"), dut);
    }
    return f;
  }();
  return folder;
}

void BM_ScanLargeInstallation(benchmark::State& state) {
  const bench_db::Folder& f = installation();
  legacy_migration::LegacyScanRequest request;
  request.client_dir = (f.dir / "701Client").string();
  request.server_dir = (f.dir / "701Server").string();
  std::size_t events = 0;
  for (auto _ : state) {
    auto plan = legacy_migration::scan_legacy_folders(request, [](std::uint8_t) { return std::nullopt; });
    if (!plan) state.SkipWithError(plan.error().text.c_str());
    // The loop goes on after a failed scan, so an empty plan must not be dereferenced here.
    events = plan ? plan->events.size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["events"] = static_cast<double>(events);
  // Linux reports ru_maxrss in KiB. It is a high-water mark of the whole process, so building the
  // fixture counts as well.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ScanLargeInstallation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
