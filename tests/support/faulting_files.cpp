#include "support/faulting_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "db/journal_writer.h"
#include "platform/clock.h"
#include "platform/file_calls.h"
#include "support/faulting_files_disk.h"

namespace testing_support {
namespace {

namespace disk = fault_disk;

// A second fault falls this many points after the first at most: the error handling's writes
// (the rollback, the clean-up delete, the temporary file's removal) come right after it.
constexpr std::int64_t kSecondFaultReach = 3;

void require_layer() {
  // The first connection puts the program's journal layer in, over this one.
  (void)db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 0);
  if (!disk::sqlite_layer_in_place())
    throw std::runtime_error("the test file layer is not under SQLite's files: a connection opened before it");
}

// Failures recorded in the running test so far.
int failures_so_far() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return 0;
  const ::testing::TestResult* r = info->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

// Runs `step`, a failure named by `where` when it throws.
template <class Step>
void named(const std::string& where, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    ADD_FAILURE() << where << ": " << e.what();
  } catch (...) {
    ADD_FAILURE() << where << ": an exception";
  }
}

// The plan in words, each point named by what the undisturbed run met there.
std::string describe(const FaultPlan& plan, const std::vector<std::string>& labels) {
  const auto points = static_cast<std::int64_t>(labels.size());
  const auto label = [&](std::int64_t at) {
    return at >= 1 && at <= points ? " (" + labels[static_cast<std::size_t>(at - 1)] + ")" : std::string();
  };
  if (plan.at > points) return write_fault_name(plan.fault) + " right after the answer, past write point " + std::to_string(points);
  std::string out = write_fault_name(plan.fault) + " at write point " + std::to_string(plan.at) + " of " +
                    std::to_string(points) + label(plan.at);
  if (plan.then_at > 0) out += ", then " + write_fault_name(plan.then) + " at " + std::to_string(plan.then_at) + label(plan.then_at);
  return out;
}

// Where two runs' points part, for the message that says they differ.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  const auto at = [&](const std::vector<std::string>& v) { return i < v.size() ? v[i] : std::string("the end"); };
  return "; from write point " + std::to_string(i + 1) + " on: " + at(a) + " against " + at(b);
}

struct Run {
  bool ok = false;
  std::int64_t points = 0;  // met in the run, up to its end or the power cut
  std::vector<std::string> labels;  // what each point was
  std::vector<bool> corruptible;    // whether a damaged page can reach it
  bool violated = false;
};

// The program's clock and SQLite's stand at one instant while it lives, if any.
class StillClock {
 public:
  explicit StillClock(std::optional<platform::WallTime> at) : on_(at.has_value()) {
    if (!on_) return;
    platform::set_wall_clock_for_tests([t = *at] { return t; });
    disk::set_still_time(std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count());
  }
  ~StillClock() {
    if (!on_) return;
    disk::set_still_time(0);
    platform::set_wall_clock_for_tests({});
  }
  StillClock(const StillClock&) = delete;
  StillClock& operator=(const StillClock&) = delete;

 private:
  bool on_;
};

// Where a sweep's runs spend their time, summed over its runs: ORVI_FAULT_SWEEP_PHASES prints it.
struct Phases {
  double prepare = 0, operate = 0, close = 0, check = 0;
};
Phases g_phases;

double seconds_since(std::chrono::steady_clock::time_point& mark) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return s;
}

Run run_once(const SweepSteps& steps, const FaultPlan& plan, const std::string& where,
             std::optional<platform::WallTime> still) {
  Run run;
  const int before = failures_so_far();
  SCOPED_TRACE(where);
  auto mark = std::chrono::steady_clock::now();
  std::optional<StillClock> clock(std::in_place, still);
  named(where + " (preparing)", steps.prepare);
  g_phases.prepare += seconds_since(mark);
  {
    FaultingFiles armed(plan);
    named(where, [&] { run.ok = steps.operate(); });
    g_phases.operate += seconds_since(mark);
    clock.reset();
    run.points = armed.points();
    if (plan.at == 0) {
      run.labels = armed.point_labels();
      run.corruptible = armed.point_corruptible();
    }
    // A plan past the operation's last point: the power goes right after its answer.
    if (plan.at > 0 && !armed.fired() && loses_power(plan.fault)) armed.cut_power(plan.fault);
    if (armed.power_lost()) {
      named(where + " (closing)", steps.close_all);
      armed.restart();
    }
  }
  named(where + " (closing)", steps.close_all);
  g_phases.close += seconds_since(mark);
  named(where, [&] { steps.check(run.ok, where); });
  g_phases.check += seconds_since(mark);
  run.violated = failures_so_far() > before;
  return run;
}

// ORVI_FAULT_SWEEP_SHARD="i/n": this process sweeps the i-th of n shares of each full sweep's
// points (from 0), so that n processes sweep them side by side.
struct Shard {
  std::int64_t index = 0;
  std::int64_t count = 1;
};

Shard this_shard() {
  Shard shard;
  const char* text = std::getenv("ORVI_FAULT_SWEEP_SHARD");
  long long i = 0, n = 0;
  if (text && std::sscanf(text, "%lld/%lld", &i, &n) == 2 && n >= 1 && i >= 0 && i < n) shard = Shard{i, n};
  return shard;
}

// ORVI_FAULT_SWEEP_KINDS="busy,corrupt_page": only these kinds, to look again at what they find.
bool kind_chosen(WriteFault kind) {
  const char* chosen = std::getenv("ORVI_FAULT_SWEEP_KINDS");
  if (!chosen) return true;
  const std::string list = std::string(",") + chosen + ",";
  return list.find("," + write_fault_name(kind) + ",") != std::string::npos;
}

// The kinds a sampled point meets in the default suite: a failed write, one kind of power cut
// and one other kind, each in turn along the sample.
std::vector<WriteFault> sampled_kinds(std::size_t i) {
  static constexpr WriteFault kFailures[] = {WriteFault::io_error, WriteFault::disk_full};
  static constexpr WriteFault kLosses[] = {WriteFault::power_loss, WriteFault::torn_sector, WriteFault::torn_page,
                                           WriteFault::some_kept};
  static constexpr WriteFault kOthers[] = {WriteFault::busy, WriteFault::read_error, WriteFault::locked};
  return {kFailures[i % 2], kLosses[i % 4], kOthers[i % 3]};
}

}  // namespace

FaultingLayer::FaultingLayer() { require_layer(); }

std::string write_fault_name(WriteFault fault) {
  switch (fault) {
    case WriteFault::io_error: return "io_error";
    case WriteFault::disk_full: return "disk_full";
    case WriteFault::power_loss: return "power_loss";
    case WriteFault::torn_sector: return "torn_sector";
    case WriteFault::torn_page: return "torn_page";
    case WriteFault::some_kept: return "some_kept";
    case WriteFault::busy: return "busy";
    case WriteFault::locked: return "locked";
    case WriteFault::read_error: return "read_error";
    case WriteFault::corrupt_page: return "corrupt_page";
  }
  return "?";
}

bool loses_power(WriteFault fault) {
  return fault == WriteFault::power_loss || fault == WriteFault::torn_sector || fault == WriteFault::torn_page ||
         fault == WriteFault::some_kept;
}

FaultingFiles::FaultingFiles(FaultPlan plan) {
  require_layer();
  disk::start_tracking(plan);
  platform::set_file_calls_for_tests(&disk::disk_calls());
  db::set_journal_writer_in_step_for_tests(true);
  // A lock held by another program lasts a number of tries here, not a time: the program's own
  // waits between its tries pass over, as SQLite's do.
  db::set_busy_retry_pause_for_tests([](std::chrono::milliseconds d) {
    if (!disk::sleeps_skipped()) std::this_thread::sleep_for(d);
  });
}

FaultingFiles::~FaultingFiles() {
  db::set_busy_retry_pause_for_tests({});
  db::set_journal_writer_in_step_for_tests(false);
  // A sweep keeps the layer's calls between its runs (see sweep_write_faults).
  if (!disk::syncs_modelled()) platform::set_file_calls_for_tests(nullptr);
  disk::stop_tracking();
}

std::int64_t FaultingFiles::points() const { return disk::points(); }
std::vector<std::string> FaultingFiles::point_labels() const { return disk::point_labels(); }
std::vector<bool> FaultingFiles::point_corruptible() const { return disk::point_corruptible(); }
bool FaultingFiles::fired() const { return disk::fired(); }
std::int64_t FaultingFiles::page_reads() const { return disk::page_reads(); }
std::optional<std::int64_t> FaultingFiles::points_at_damaged_read() const { return disk::points_at_damaged_read(); }
bool FaultingFiles::power_lost() const { return disk::power_lost_now(); }
void FaultingFiles::fault_next(WriteFault fault) { disk::fault_next(fault); }
void FaultingFiles::restart() { disk::power_back(); }
void FaultingFiles::cut_power(WriteFault kind) { disk::cut_power_now(kind); }

bool power_is_lost() { return disk::power_lost_now(); }

Observing::Observing() { disk::observe(true); }
Observing::~Observing() { disk::observe(false); }

std::vector<std::int64_t> sweep_points(std::int64_t total, std::int64_t most) {
  std::vector<std::int64_t> out;
  if (total <= 0) return out;
  // One point to look at again, as a failure message names it.
  if (const char* one = std::getenv("ORVI_FAULT_SWEEP_POINT")) {
    out.push_back(std::min<std::int64_t>(std::max<std::int64_t>(std::atoll(one), 1), total));
    return out;
  }
  const bool all = std::getenv("ORVI_FULL_FAULT_SWEEP") != nullptr;
  if (all) {
    // One of several processes that share a full sweep takes every n-th point.
    const Shard shard = this_shard();
    for (std::int64_t p = 1 + shard.index; p <= total; p += shard.count) out.push_back(p);
    return out;
  }
  if (most <= 1 || total <= most) {
    for (std::int64_t p = 1; p <= total; ++p) out.push_back(p);
    return out;
  }
  for (std::int64_t i = 0; i < most; ++i) {
    const std::int64_t p = 1 + (i * (total - 1)) / (most - 1);
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

// While a sweep runs, its fixtures and checks too go through the layer's calls, which forward
// them as they are but for the syncs, which cost no time (see model_syncs).
class ModelledSyncs {
 public:
  ModelledSyncs() {
    disk::model_syncs(true);
    platform::set_file_calls_for_tests(&disk::disk_calls());
  }
  ~ModelledSyncs() {
    disk::model_syncs(false);
    platform::set_file_calls_for_tests(nullptr);
  }
  ModelledSyncs(const ModelledSyncs&) = delete;
  ModelledSyncs& operator=(const ModelledSyncs&) = delete;
};

SweepTally sweep_write_faults(const SweepSteps& steps) {
  FaultingLayer layer;
  ModelledSyncs syncs;
  SweepTally tally;
  const auto started = std::chrono::steady_clock::now();
  g_phases = {};
  std::optional<platform::WallTime> still;
  if (steps.still_clock) still = platform::wall_now();
  const Run reference = run_once(steps, FaultPlan{}, steps.name + " without a fault", still);
  tally.points = reference.points;
  if (!reference.ok || tally.points == 0)
    throw std::runtime_error(steps.name + " fails or writes nothing without a fault: nothing to sweep");
  // The points are numbered the same in every run, or a failure's point names nothing.
  const Run again = run_once(steps, FaultPlan{}, steps.name + " without a fault, again", still);
  EXPECT_LE(std::abs(again.points - tally.points), steps.points_spread)
      << steps.name << ": two undisturbed runs meet different write points, " << tally.points << " and " << again.points
      << first_difference(reference.labels, again.labels);

  const bool full = std::getenv("ORVI_FULL_FAULT_SWEEP") != nullptr || std::getenv("ORVI_FAULT_SWEEP_POINT");
  // ORVI_FAULT_SWEEP_COUNT: only the undisturbed runs, to see that every run counts the same.
  const bool count_only = std::getenv("ORVI_FAULT_SWEEP_COUNT") != nullptr;
  const auto points = count_only ? std::vector<std::int64_t>{} : sweep_points(tally.points, steps.most_points);
  const auto one = [&](const FaultPlan& plan) {
    const Run run = run_once(steps, plan, steps.name + ": " + describe(plan, reference.labels), still);
    ++tally.faults;
    tally.violations += run.violated ? 1 : 0;
    return run;
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::int64_t point = points[i];
    // A damaged page only where one can land: a write into a database file the operation made.
    const bool corruptible = reference.corruptible.size() >= static_cast<std::size_t>(point) &&
                             reference.corruptible[static_cast<std::size_t>(point - 1)];
    std::int64_t failed_run_points = 0;
    std::vector<WriteFault> kinds = full ? std::vector<WriteFault>(std::begin(kEveryWriteFault), std::end(kEveryWriteFault))
                                         : sampled_kinds(i);
    if (!full) kinds.push_back(WriteFault::corrupt_page);
    std::erase_if(kinds, [&](WriteFault k) { return !kind_chosen(k) || (k == WriteFault::corrupt_page && !corruptible); });
    for (const WriteFault fault : kinds) {
      const Run run = one(FaultPlan{point, fault});
      if (fault == WriteFault::io_error || (!full && fault == WriteFault::disk_full)) failed_run_points = run.points;
    }
    // A second fault inside what the program does about the first.
    const std::int64_t reach = !steps.second_faults ? 0 : full ? kSecondFaultReach : (i % 2 == 0 ? 1 : 0);
    for (std::int64_t k = 1; kind_chosen(WriteFault::io_error) && k <= reach && point + k <= failed_run_points; ++k) {
      if (full || i % 4 == 0) one(FaultPlan{point, WriteFault::io_error, point + k, WriteFault::io_error});
      if (full || i % 4 == 2) one(FaultPlan{point, WriteFault::io_error, point + k, WriteFault::power_loss});
    }
  }
  // The power goes once the operation answered: each kind of cut in a full sweep, one in turn
  // in the default suite's sample.
  if (full && !count_only) {
    if (this_shard().index == 0)
      for (const WriteFault fault : kEveryWriteFault)
        if (loses_power(fault) && kind_chosen(fault)) one(FaultPlan{tally.points + 1, fault});
  } else if (!count_only) {
    static constexpr WriteFault kLosses[] = {WriteFault::power_loss, WriteFault::torn_sector, WriteFault::torn_page,
                                             WriteFault::some_kept};
    one(FaultPlan{tally.points + 1, kLosses[static_cast<std::size_t>(tally.points) % 4]});
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ write faults ] %s: %lld write points, %lld faults injected, %lld violations, %.1f s\n",
              steps.name.c_str(), static_cast<long long>(tally.points), static_cast<long long>(tally.faults),
              static_cast<long long>(tally.violations), seconds);
  if (std::getenv("ORVI_FAULT_SWEEP_PHASES"))
    std::printf("[ fault phases ] %s: prepare %.1f s, operate %.1f s, close %.1f s, check %.1f s\n",
                steps.name.c_str(), g_phases.prepare, g_phases.operate, g_phases.close, g_phases.check);
  return tally;
}

void copy_database(db::Db& source, const std::string& source_path, const std::string& to_path) {
  if (!source.exec("PRAGMA wal_checkpoint(TRUNCATE)")) throw std::runtime_error("checkpoint failed");
  std::filesystem::copy_file(source_path, to_path, std::filesystem::copy_options::overwrite_existing);
}

void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

std::string integrity_of(const std::string& path) {
  auto opened = db::Db::open_raw(path, db::open_flags_read_write(), 1000);
  if (!opened) return "cannot open: " + opened.error().display();
  auto found = opened->query_text("PRAGMA integrity_check");
  if (!found) return "cannot check: " + found.error().display();
  return found->value_or("nothing");
}

bool said_in_words(const std::string& full) {
  // Some of the program's own sentences open with the database engine's name ("SQLite 快照完整性檢查失敗：").
  constexpr std::string_view kEngineName = "SQLite ";
  const std::string_view message =
      std::string_view(full).starts_with(kEngineName) ? std::string_view(full).substr(kEngineName.size()) : full;
  if (message.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(message[0]);
  if (first < 0x80 && (std::isalpha(first) || first == '{' || first == '[')) return false;
  // A character of the CJK blocks (three bytes in UTF-8, lead byte E3 to E9) or a full-width form.
  for (std::size_t i = 0; i + 2 < message.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(message[i]);
    if (b >= 0xE3 && b <= 0xE9) return true;
    if (b == 0xEF && static_cast<unsigned char>(message[i + 1]) >= 0xBC) return true;
  }
  return false;
}

}  // namespace testing_support
