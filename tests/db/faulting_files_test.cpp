// The test file layer itself: a power cut keeps what was synced and loses what was not, as disks
// lose it (whole, torn, or some writes without the ones before them; names whose folder was not
// synced after them); a failed write is answered as one; locks and reads fail as planned; and the
// journal batch's own writer meets the layer too, so that a sweep that finds nothing has really
// looked.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "db/journal_batch.h"
#include "db/sqlite.h"
#include "platform/file_calls.h"
#include "platform/file_copy.h"
#include "platform/file_writes.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FaultingFiles;
using testing_support::WriteFault;

db::Db open_with(const std::string& path, const char* synchronous, int busy_ms = 1000) {
  auto d = db::Db::open_raw(path, db::open_flags_read_write_create(), busy_ms).value();
  EXPECT_TRUE(d.exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
                     "; CREATE TABLE IF NOT EXISTS t(v)"));
  return d;
}

std::int64_t rows(const std::string& path) {
  auto d = db::Db::open_raw(path, db::open_flags_read_write(), 1000).value();
  return d.query_int("SELECT COUNT(*) FROM t")->value_or(-1);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A point the layer meets and nothing else: the removal of a file that is not there.
void meet_a_point(const testing_support::TempDir& dir) {
  (void)platform::file_calls().unlink(dir.file("nothing-here").c_str());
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
      FaultingFiles files;
      ASSERT_TRUE(d->run("INSERT INTO t VALUES(1)"));
      EXPECT_GT(files.points(), 0);
      files.fault_next(WriteFault::power_loss);
      EXPECT_FALSE(d->run("INSERT INTO t VALUES(2)")) << "the write the power loss met answered success";
      EXPECT_TRUE(files.power_lost());
      d.reset();
      files.restart();
    }
    EXPECT_EQ(testing_support::integrity_of(t.path()), "ok");
    EXPECT_EQ(rows(t.path()), c.rows_after);
  }
}

// Two unsynced writes over a file that was on the disk, the second of three pages, then the
// power goes: what each kind of loss leaves of them.
TEST(FaultingFiles, EachKindOfPowerLossKeepsWhatThatDiskWould) {
  testing_support::FaultingLayer layer;
  const std::string old(16384, 'o');
  struct Case {
    WriteFault fault;
    std::string after;
  };
  const Case cases[] = {
      {WriteFault::power_loss, old},
      {WriteFault::torn_sector, old.substr(0, 4096) + std::string(6144, 'b') + old.substr(0, 6144)},
      {WriteFault::torn_page, old.substr(0, 4096) + std::string(4096, 'b') + old.substr(0, 8192)},
      {WriteFault::some_kept, old.substr(0, 4096) + std::string(12288, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::write_fault_name(c.fault));
    testing_support::TempDir dir;
    const std::string path = dir.file("f");
    put_file(path, old);
    {
      FaultingFiles files;
      platform::FileCalls& calls = platform::file_calls();
      const int fd = calls.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(calls.write(fd, std::string(4096, 'a').data(), 4096), 4096);
      ASSERT_EQ(calls.write(fd, std::string(12288, 'b').data(), 12288), 12288);
      files.fault_next(c.fault);
      EXPECT_NE(calls.fsync(fd), 0) << "the sync the power loss met answered success";
      (void)calls.close(fd);
      files.restart();
    }
    EXPECT_EQ(file_text(path), c.after);
  }
}

// A name made, a rename over an old file and a removal: a power loss takes each back unless the
// folder was synced after it.
TEST(FaultingFiles, NamesLastOnlyOnceTheirFolderIsSynced) {
  testing_support::FaultingLayer layer;
  for (const bool folder_synced : {false, true}) {
    SCOPED_TRACE(folder_synced ? "folder synced" : "folder not synced");
    testing_support::TempDir dir;
    put_file(dir.file("new"), "new");
    put_file(dir.file("target"), "old");
    put_file(dir.file("gone"), "gone");
    {
      FaultingFiles files;
      platform::FileCalls& calls = platform::file_calls();
      const int fd = calls.open(dir.file("made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(calls.fsync(fd), 0);
      (void)calls.close(fd);
      ASSERT_EQ(calls.rename(dir.file("new").c_str(), dir.file("target").c_str()), 0);
      ASSERT_EQ(calls.unlink(dir.file("gone").c_str()), 0);
      if (folder_synced) ASSERT_EQ(platform::sync_folder_of(dir.file("made")), 0);
      files.fault_next(WriteFault::power_loss);
      meet_a_point(dir);
      ASSERT_TRUE(files.power_lost());
      files.restart();
    }
    EXPECT_EQ(std::filesystem::exists(dir.file("made")), folder_synced);
    EXPECT_EQ(file_text(dir.file("new")), folder_synced ? "(none)" : "new");
    EXPECT_EQ(file_text(dir.file("target")), folder_synced ? "new" : "old");
    EXPECT_EQ(file_text(dir.file("gone")), folder_synced ? "(none)" : "gone");
    // Nothing the layer set aside is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), folder_synced ? 2 : 3);
  }
}

// Folders made and removed are names too: made by the platform's file writes, each is flushed
// into the folder that holds it, so a file synced in it outlives a power cut; made bare and not
// flushed, it vanishes with all it holds; an empty folder removed comes back unless flushed.
TEST(FaultingFiles, FoldersLastOnlyOnceTheFolderThatHoldsThemIsSynced) {
  testing_support::FaultingLayer layer;
  struct Case {
    const char* how;
    bool through_file_writes;  // else a bare mkdir, its parent never synced
    bool kept;
  } cases[] = {{"made with its parents by the file writes", true, true}, {"made bare", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.file("empty"));
    const std::string folder = dir.file("a/b");
    {
      FaultingFiles files;
      platform::FileCalls& calls = platform::file_calls();
      if (c.through_file_writes) {
        ASSERT_TRUE(platform::host_file_writes().make_folders(folder));
      } else {
        ASSERT_EQ(calls.mkdir(dir.file("a").c_str(), 0700), 0);
        ASSERT_EQ(calls.mkdir(folder.c_str(), 0700), 0);
      }
      ASSERT_TRUE(platform::host_file_writes().write_new_file(folder + "/f", "kept"));
      ASSERT_TRUE(platform::host_file_writes().remove_folder(dir.file("empty")));
      const auto labels = files.point_labels();
      EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const std::string& l) { return l.starts_with("creation of folder "); }), 2);
      EXPECT_EQ(std::count(labels.begin(), labels.end(), "removal of folder empty"), 1) << "labels name the leaf";
      files.cut_power(WriteFault::power_loss);
      files.restart();
    }
    EXPECT_EQ(file_text(folder + "/f"), c.kept ? "kept" : "(none)");
    EXPECT_EQ(std::filesystem::exists(dir.file("a")), c.kept);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("empty"))) << "a removal never flushed came back";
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

// A damaged page lands only in a database file made under the scope (a copy the program checks
// before it counts on it), whether SQLite or the program's own file calls wrote it; the live
// database's writes meet no such point.
TEST(FaultingFiles, ADamagedPageLandsOnlyInADatabaseFileMadeUnderTheScope) {
  testing_support::FaultingLayer layer;
  struct Case {
    const char* how;
    std::function<void(db::Db&, const std::string& live, const std::string& copy)> write;
  };
  const Case cases[] = {
      {"copied by SQLite", [](db::Db& d, const std::string&, const std::string& copy) {
         EXPECT_TRUE(d.exec("VACUUM INTO '" + copy + "'"));
       }},
      {"copied by the program", [](db::Db& d, const std::string& live, const std::string& copy) {
         EXPECT_TRUE(d.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         EXPECT_TRUE(platform::copy_to_new_private_file(live, copy));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDb t;
    const std::string copy = t.path() + ".copy";
    auto d = open_with(t.path(), "FULL");
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(d.run("INSERT INTO t VALUES(?1)", std::string(100, 'x')));
    std::int64_t first = 0;
    // Both runs start from the same files, so that their points are numbered alike.
    EXPECT_TRUE(d.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    {
      FaultingFiles counting;
      EXPECT_TRUE(d.run("INSERT INTO t VALUES(1)"));
      const auto live_points = counting.points();
      c.write(d, t.path(), copy);
      const auto corruptible = counting.point_corruptible();
      for (std::int64_t p = 0; p < live_points; ++p) EXPECT_FALSE(corruptible[p]) << "the live file's point " << p + 1;
      for (std::size_t p = 0; p < corruptible.size() && !first; ++p)
        if (corruptible[p]) first = static_cast<std::int64_t>(p) + 1;
    }
    ASSERT_GT(first, 0) << "no write into the copy could be damaged";
    EXPECT_EQ(testing_support::integrity_of(copy), "ok");
    std::filesystem::remove(copy);
    EXPECT_TRUE(d.exec("DELETE FROM t WHERE rowid=(SELECT MAX(rowid) FROM t)"));
    EXPECT_TRUE(d.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    {
      FaultingFiles damaging({.at = first, .fault = WriteFault::corrupt_page});
      EXPECT_TRUE(d.run("INSERT INTO t VALUES(1)"));
      c.write(d, t.path(), copy);
      EXPECT_TRUE(damaging.fired());
    }
    EXPECT_NE(testing_support::integrity_of(copy), "ok");
    EXPECT_EQ(testing_support::integrity_of(t.path()), "ok");
  }
}

// Another program's lock, briefly or for a while, and a read that fails: the statement after the
// point meets it, and the one after that goes through.
TEST(FaultingFiles, LocksAndReadsAfterThePointFailAsPlanned) {
  testing_support::FaultingLayer layer;
  struct Case {
    WriteFault fault;
    int busy_ms;           // the connection's busy time-out
    bool next_fails;       // the first statement after the point
    int expected_code;     // its primary result code when it fails
  };
  const Case cases[] = {
      {WriteFault::busy, 0, true, SQLITE_BUSY},
      {WriteFault::busy, 10000, false, 0},  // the busy handler's retry gets in
      {WriteFault::locked, 10000, true, SQLITE_BUSY},
      {WriteFault::read_error, 1000, true, SQLITE_IOERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::write_fault_name(c.fault) + " busy " + std::to_string(c.busy_ms));
    testing_support::TempDb t;
    { auto d = open_with(t.path(), "FULL"); }
    auto d = open_with(t.path(), "FULL", c.busy_ms);
    FaultingFiles files({.at = 1, .fault = c.fault});
    ASSERT_TRUE(d.run("INSERT INTO t VALUES(1)")) << "the statement of the point itself goes through";
    const auto started = std::chrono::steady_clock::now();
    // The first use after the point meets it: the opening of a connection (a read) or its
    // statement (a lock).
    auto opened = db::Db::open_raw(t.path(), db::open_flags_read_write(), c.busy_ms);
    std::optional<db::Error> failed;
    if (!opened) {
      failed = opened.error();
    } else if (auto next = opened->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(2); COMMIT"); !next) {
      failed = next.error();
      (void)opened->exec("ROLLBACK");
    }
    EXPECT_EQ(failed.has_value(), c.next_fails);
    if (failed) {
      EXPECT_EQ(failed->code & 0xFF, c.expected_code) << failed->display();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the waits cost no time";
    if (c.fault != WriteFault::locked) {
      if (!opened) opened = db::Db::open_raw(t.path(), db::open_flags_read_write(), c.busy_ms);
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_TRUE(opened->exec("INSERT INTO t VALUES(3)")) << "only the one statement met it";
    }
  }
}

// A commit of several megabytes under the journal batch: its writer thread's pieces are write
// points, and a power loss at any of them leaves the commit whole or absent, with nothing written
// after the lights went out.
TEST(FaultingFiles, TheJournalBatchWriterMeetsTheLayer) {
  testing_support::FaultingLayer layer;
  const std::string big(3 << 20, 'x');
  const auto commit = [&](db::Db& d) {
    if (!d.exec("BEGIN IMMEDIATE")) return false;
    db::JournalBatch batch(d);
    EXPECT_TRUE(batch.active());
    if (!d.run("INSERT INTO t VALUES(?1)", big)) return false;
    return d.exec("COMMIT").has_value();
  };
  std::int64_t points = 0;
  {
    testing_support::TempDb t;
    { auto d = open_with(t.path(), "FULL"); }
    auto d = open_with(t.path(), "FULL");
    FaultingFiles counting;
    ASSERT_TRUE(commit(d));
    points = counting.points();
  }
  ASSERT_GT(points, 0);
  for (std::int64_t at = 1; at <= points; ++at) {
    SCOPED_TRACE("power loss at " + std::to_string(at) + " of " + std::to_string(points));
    testing_support::TempDb t;
    { auto d = open_with(t.path(), "FULL"); }
    bool ok = false;
    {
      std::optional<db::Db> d = open_with(t.path(), "FULL");
      FaultingFiles files({.at = at, .fault = WriteFault::power_loss});
      ok = commit(*d);
      (void)d->exec("ROLLBACK");
      EXPECT_TRUE(files.power_lost());
      d.reset();
      files.restart();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(testing_support::integrity_of(t.path()), "ok");
    EXPECT_EQ(rows(t.path()), 0);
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

TEST(FaultingFiles, ARefusalInWordsStartsWithOurWords) {
  struct Case {
    const char* message;
    bool in_words;
  };
  for (const Case& c : {Case{"無法保存備份：disk I/O error", true}, Case{"disk I/O error", false},
                        Case{"database is locked：資料庫", false}, Case{"", false}, Case{"{\"ok\":false}", false},
                        Case{"「手動備份」已建立", true},
                        Case{"SQLite 快照完整性檢查失敗：*** in database main ***", true},
                        Case{"SQLite error: disk I/O error", false}}) {
    EXPECT_EQ(testing_support::said_in_words(c.message), c.in_words) << c.message;
  }
}

}  // namespace
