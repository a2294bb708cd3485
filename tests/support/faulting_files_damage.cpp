// The sweep of damaged reads of the live database (faulting_files.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "db/damaged_file.h"
#include "support/faulting_files.h"

namespace testing_support {
namespace {

// The points from `from` on that reach the database at `live` or its log: not its shared-memory
// index, which every connection, a reader's too, maps and grows and which holds nothing of the
// file's content, nor the files beside it (the mark that says it is damaged).
std::vector<std::string> writes_from(const FaultingFiles& files, std::int64_t from, const std::string& live) {
  const std::string leaf = std::filesystem::path(live).filename().string();
  std::vector<std::string> out;
  const auto labels = files.point_labels();
  // `from` is a count of points met and labels start at index 0, so labels[from] is the first one
  // after it: with 7 points met, indexes 0 to 6 are skipped.
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(from, 0)); i < labels.size(); ++i) {
    const std::string& label = labels[i];
    // A label reads like `write app.db`: what follows its last space is the file's name within its
    // folder.
    const std::string file = label.substr(label.rfind(' ') + 1);
    if (file == leaf || file == leaf + "-wal" || file == leaf + "-journal") out.push_back(label);
  }
  return out;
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

std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

}  // namespace

// A first run without a plan counts the page reads; then each chosen read gets its own run,
// prepared afresh, with that one read damaged. The operation may succeed or refuse, but once the
// file is marked damaged nothing more may be written to it or its log.
DamagedReadTally sweep_damaged_reads(const DamagedReadSteps& steps) {
  DamagedReadTally tally;
  const auto started = std::chrono::steady_clock::now();
  steps.prepare();
  {
    FaultingFiles counting;
    (void)steps.operate();
    tally.reads = counting.page_reads();
  }
  db::clear_damage(steps.live_path());
  EXPECT_GT(tally.reads, 0) << steps.name << ": the operation read no page";
  for (const std::int64_t at : sweep_points(tally.reads, steps.most_points)) {
    const std::string where = steps.name + ": page read " + std::to_string(at) + " of " + std::to_string(tally.reads) + " damaged";
    SCOPED_TRACE(where);
    // Taken before prepare, so a failure while preparing counts against this run too.
    const int failures_before = failures_so_far();
    steps.prepare();
    const std::string live = steps.live_path();
    bool met = false;
    {
      FaultPlan plan;
      plan.damaged_read_at = at;
      FaultingFiles armed(plan);
      const bool ok = steps.operate();
      // The operation may not notice the damage; then there is no mark, the expectations below are
      // skipped and steps.check is told so through `met`.
      met = db::damage_of(live).has_value();
      if (met) {
        ++tally.met;
        const auto damaged_at = armed.points_at_damaged_read();
        EXPECT_TRUE(damaged_at.has_value()) << where << ": marked damaged with no damaged read";
        // With no damaged read on record this starts at the point count, so the list is empty and
        // the expectation above is the one that fails.
        const auto after = writes_from(armed, damaged_at.value_or(armed.points()), live);
        EXPECT_TRUE(after.empty()) << where << ": written after the damaged read: " << joined(after);
        if (!ok) {
          EXPECT_TRUE(said_in_words(steps.said())) << where << ": refused with " << steps.said();
        }
        // Later work meets the mark before it writes anything.
        const std::int64_t before = armed.points();
        // Opened while `armed` still lives, so that the points of this write are counted and
        // labelled. Opening must succeed; it is the write that has to be refused.
        auto later = db::Db::open_raw(live, db::open_flags_read_write(), 1000);
        EXPECT_TRUE(later) << where;
        if (later) {
          auto wrote = later->exec("CREATE TABLE IF NOT EXISTS later_write(x); INSERT INTO later_write VALUES(1)");
          EXPECT_FALSE(wrote) << where << ": a later write went through";
          if (!wrote) {
            EXPECT_NE(wrote.error().display().find(db::kDamagedFileText), std::string::npos)
                << where << ": a later write refused with " << wrote.error().display();
          }
        }
        // `before` was taken when the operation had ended, so this second look at the labels
        // covers the later write alone.
        const auto later_writes = writes_from(armed, before, live);
        EXPECT_TRUE(later_writes.empty()) << where << ": the later write reached the file: " << joined(later_writes);
      }
      ++tally.runs;
    }
    // Runs after the scope has closed and before the mark is cleared, whether or not damage was
    // found.
    steps.check(met, where);
    db::clear_damage(live);
    // One run adds at most one violation, however many expectations failed in it.
    tally.violations += failures_so_far() > failures_before ? 1 : 0;
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ damaged reads ] %s: %lld read points, %lld faults injected, %lld violations, %lld found damaged, %.1f s\n",
              steps.name.c_str(), static_cast<long long>(tally.reads), static_cast<long long>(tally.runs),
              static_cast<long long>(tally.violations), static_cast<long long>(tally.met), seconds);
  std::fflush(stdout);
  return tally;
}

}  // namespace testing_support
