// The test file layer itself: a power loss keeps what was synced and drops what was not, and a
// failed write is answered as one, so that a sweep that finds nothing has really looked.
#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FaultingFiles;
using testing_support::WriteFault;

db::Db open_with(const std::string& path, const char* synchronous) {
  auto d = db::Db::open_raw(path, db::open_flags_read_write_create(), 1000).value();
  EXPECT_TRUE(d.exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
                     "; CREATE TABLE IF NOT EXISTS t(v)"));
  return d;
}

std::int64_t rows(const std::string& path) {
  auto d = db::Db::open_raw(path, db::open_flags_read_write(), 1000).value();
  return d.query_int("SELECT COUNT(*) FROM t")->value_or(-1);
}

TEST(FaultingFiles, APowerLossDropsWhatWasNotSyncedAndKeepsWhatWas) {
  testing_support::FaultingLayer layer;
  struct Case {
    const char* synchronous;
    std::int64_t rows_after;
  };
  for (const Case& c : {Case{"OFF", 0}, Case{"FULL", 1}}) {
    SCOPED_TRACE(c.synchronous);
    testing_support::TempDb t;
    { auto d = open_with(t.path(), "FULL"); }  // the table itself is on the disk
    {
      std::optional<db::Db> d = open_with(t.path(), c.synchronous);
      {
        FaultingFiles counting;
        ASSERT_TRUE(d->run("INSERT INTO t VALUES(1)"));
        EXPECT_GT(counting.points(), 0);
      }
      d.reset();
      d = open_with(t.path(), c.synchronous);
      FaultingFiles lose({.at = 1, .fault = WriteFault::power_loss});
      EXPECT_FALSE(d->run("INSERT INTO t VALUES(2)")) << "the write the power loss met answered success";
      EXPECT_TRUE(lose.power_lost());
      d.reset();
      lose.restart();
    }
    EXPECT_EQ(testing_support::integrity_of(t.path()), "ok");
    EXPECT_EQ(rows(t.path()), c.rows_after);
  }
}

TEST(FaultingFiles, EachFaultFailsOnlyItsOwnPoint) {
  testing_support::FaultingLayer layer;
  for (const WriteFault fault : {WriteFault::io_error, WriteFault::disk_full}) {
    SCOPED_TRACE(testing_support::write_fault_name(fault));
    testing_support::TempDb t;
    auto d = open_with(t.path(), "FULL");
    FaultingFiles files({.at = 1, .fault = fault});
    EXPECT_FALSE(d.run("INSERT INTO t VALUES(1)"));
    EXPECT_TRUE(files.fired());
    EXPECT_TRUE(d.run("INSERT INTO t VALUES(2)")) << "the next write goes through";
    EXPECT_EQ(rows(t.path()), 1);
  }
}

TEST(FaultingFiles, TheSampleVisitsBothEndsAndNothingTwice) {
  EXPECT_EQ(testing_support::sweep_points(5, 24), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  const auto sample = testing_support::sweep_points(1000, 10);
  ASSERT_EQ(sample.size(), 10u);
  EXPECT_EQ(sample.front(), 1);
  EXPECT_EQ(sample.back(), 1000);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
}

}  // namespace
