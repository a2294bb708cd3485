// A database file that cannot be written (its permissions, a read-only folder or mount): SQLite
// then opens it read-only without a word. Collection waits for it as for a missing file, with one
// line when it pauses and one when it resumes, removes nothing meanwhile, and goes on by itself,
// the start-up repair first, once the file can be written again.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>

#include "event/collection_fixture.h"
#include "event/collection_pause.h"
#include "event/collection_status.h"
#include "event/supervisor.h"
#include "platform/write_signals.h"
#include "schema/open_pool.h"
#include "support/file_rights.h"
#include "support/answer_text.h"

namespace {

using namespace collection_test;
using testing_support::set_database_writable;
using testing_support::without_permission_override;

std::size_t lines_with(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The service was killed while the file could not be written and started again: the repair of
// what the killed run left waits until the file can be written, and runs then.
TEST(UnwritableDatabase, TheStartUpRepairWaitsForTheFileAndRunsOnceItCanBeWritten) {
  Site site;
  ASSERT_TRUE(site.db.exec(
      "INSERT INTO queue_sessions(id,device,epoch,state) VALUES(1,'10.0.0.1:1621@2','E-test-1','active');"
      "INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version) "
      "VALUES(1,'10.0.0.1:1621@2',2,x'7e0400040bf0',1);"
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
      "VALUES(1,1,'10.0.0.1:1621@2','E-test-1',5,x'7e0400040bf0');"));
  const auto advance = [&] { return site.text("SELECT state||' '||reason FROM queue_advances"); };
  const auto connect = schema::pooled_connector(site.path);
  event::StartRepair repair;
  set_database_writable(site.path, false);
  ::testing::internal::CaptureStderr();
  without_permission_override([&] {
    EXPECT_FALSE(event::run_start_repair(connect, repair));
    EXPECT_FALSE(event::run_start_repair(connect, repair));
  });
  EXPECT_EQ(advance(), "prepared ") << "nothing repaired while the file cannot be written";
  set_database_writable(site.path, true);
  without_permission_override([&] { EXPECT_TRUE(event::run_start_repair(connect, repair)); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(advance(), "abandoned restart_before_send");
  EXPECT_EQ(lines_with(err, "事件收取暫停，資料庫可以寫入後才會修復佇列狀態並開始收取：資料庫檔案無法寫入："), 1u) << err;
  EXPECT_EQ(lines_with(err, "資料庫已可寫入，佇列狀態已修復，事件收取開始"), 1u) << err;
  EXPECT_EQ(lines_with(err, "佇列狀態恢復失敗"), 0u) << err;
}

// A worker whose every connection comes read-only removes nothing, says so once, and collects
// everything once the file can be written again, without a restart.
TEST(UnwritableDatabase, CollectionPausesWhileTheFileCannotBeWrittenAndResumesByItself) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  for (int i = 0; i < 3; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  set_database_writable(site.path, false);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<WorkerThread> w;
  without_permission_override([&] {
    w = std::make_unique<WorkerThread>(site.path, ep, nullptr, schema::pooled_connector(site.path));
  });
  const auto retries = [&] {
    auto p = w->pauses();
    return std::count(p.begin(), p.end(), std::chrono::milliseconds(2000));
  };
  ASSERT_TRUE(eventually([&] { return retries() >= 3; }));
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x37).empty()) << "nothing removed";
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts"), 0);
  set_database_writable(site.path, true);
  EXPECT_TRUE(eventually([&] { return queue_length(s, 2) == 0 && site.count("SELECT COUNT(*) FROM access_events") == 3; }));

  // The file turns read-only again under the connections the pool keeps, while collection runs.
  set_database_writable(site.path, false);
  const auto before = retries();
  ASSERT_TRUE(eventually([&] { return retries() >= before + 3; }));
  for (int i = 3; i < 6; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  EXPECT_TRUE(eventually([&] { return retries() >= before + 6; }));
  EXPECT_EQ(queue_length(s, 2), 3u) << "nothing removed";
  set_database_writable(site.path, true);
  EXPECT_TRUE(eventually([&] { return queue_length(s, 2) == 0 && site.count("SELECT COUNT(*) FROM access_events") == 6; }));
  w.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  expect_exactly_once(site, s, ep);
  EXPECT_EQ(lines_with(err, "事件收取暫停，資料庫無法使用（" + ep + "）：資料庫檔案無法寫入："), 2u) << err;
  EXPECT_EQ(lines_with(err, "事件收取恢復，資料庫已可使用（" + ep + "）"), 2u) << err;
  EXPECT_EQ(lines_with(err, "readonly"), 0u) << err;
}

// The service was killed, and started again while the file, its log and its shared memory could
// not be written; they turn writable one after the other, the shared memory last, while the
// console reads. A connection opened meanwhile maps the shared memory read-only, and so does
// every connection opened while it lives: the repair waits until it has run, and collection then
// takes every event once, with no write refused on the way.
TEST(UnwritableDatabase, ARestartWhileTheSharedMemoryCannotBeWrittenCollectsOnceItCan) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  for (int i = 0; i < 3; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  ASSERT_TRUE(site.db.exec(
      "INSERT INTO queue_sessions(id,device,epoch,state) VALUES(1,'10.0.0.9:1621@2','E-test-1','active');"
      "INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version) "
      "VALUES(1,'10.0.0.9:1621@2',2,x'7e0400040bf0',1);"
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
      "VALUES(1,1,'10.0.0.9:1621@2','E-test-1',5,x'7e0400040bf0');"));
  // The killed run's log and shared memory stay on disk.
  int persist = 1;
  ASSERT_EQ(sqlite3_file_control(site.db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
  site.db = db::Db();
  const auto chmod_all = [&](std::initializer_list<const char*> suffixes, mode_t mode) {
    for (const char* suffix : suffixes) ASSERT_EQ(::chmod((site.path + suffix).c_str(), mode), 0) << suffix;
  };
  chmod_all({"", "-wal", "-shm"}, 0444);

  const auto connect = schema::pooled_connector(site.path);
  const auto console_read = [&] {
    auto db = connect();
    EXPECT_TRUE(db && db->query_int("SELECT COUNT(*) FROM configured_devices")) << (db ? "" : db.error().display());
    return db ? std::move(*db) : db::Db();
  };
  event::StartRepair repair;
  ::testing::internal::CaptureStderr();
  without_permission_override([&] {
    EXPECT_FALSE(event::run_start_repair(connect, repair));
    chmod_all({"", "-wal"}, 0644);
    (void)console_read();
    EXPECT_FALSE(event::run_start_repair(connect, repair)) << "the shared memory still cannot be written";
    db::Db reading = console_read();
    chmod_all({"-shm"}, 0644);
    // Opened while the reader maps the shared memory read-only, the repair's connection cannot
    // write: the repair has not run and is tried again.
    EXPECT_FALSE(event::run_start_repair(connect, repair));
    reading = db::Db();
    EXPECT_TRUE(event::run_start_repair(connect, repair));
  });
  site.db = must_open(site.path);
  EXPECT_EQ(site.text("SELECT state||' '||reason FROM queue_advances"), "abandoned restart_before_send");
  {
    WorkerThread w(site.path, ep, nullptr, connect);
    EXPECT_TRUE(eventually([&] { return queue_length(s, 2) == 0 && site.count("SELECT COUNT(*) FROM access_events") == 3; }));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  expect_exactly_once(site, s, ep);
  EXPECT_EQ(lines_with(err, "事件收取暫停，資料庫可以寫入後才會修復佇列狀態並開始收取："), 1u) << err;
  EXPECT_EQ(lines_with(err, "資料庫已可寫入，佇列狀態已修復，事件收取開始"), 1u) << err;
  EXPECT_EQ(lines_with(err, "readonly"), 0u) << err;
  EXPECT_FALSE(event::database_pause());
}

// Past the file-size limit every write of the database fails ("disk I/O error"), though the file
// opens and may be written. Collection pauses: one line, nothing removed, the pause shown in the
// status document from memory; once writes go through it collects everything, with one line.
TEST(UnwritableDatabase, WritesFailingPastAFileSizeLimitPauseCollectionOnceAndShowIt) {
  platform::ignore_write_signals();
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  for (int i = 0; i < 3; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto limit_files = [&](rlim_t bytes) {
    rlimit r = before;
    r.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
  };
  ::testing::internal::CaptureStderr();
  limit_files(4096);  // below one page of the log
  std::optional<WorkerThread> w;
  w.emplace(site.path, ep, nullptr, schema::pooled_connector(site.path));
  const auto retries = [&] {
    auto p = w->pauses();
    return std::count(p.begin(), p.end(), std::chrono::milliseconds(2000));
  };
  ASSERT_TRUE(eventually([&] { return retries() >= 3; }));
  auto pause = event::database_pause();
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->text, "事件收取暫停：資料庫寫入磁碟失敗（磁碟讀寫錯誤，或檔案已達大小上限）；卡機上的事件會保留在卡機，資料庫恢復後會自動繼續收取");
  EXPECT_NE(pause->detail.find("disk I/O error"), std::string::npos) << pause->detail;
  auto doc = testing_support::answer_text(event::collection_status(site.db));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_NE(doc->find(R"(,"paused":{"since":")" + pause->since + R"(","text":")" + pause->text + R"(","detail":")"),
            std::string::npos)
      << *doc;
  EXPECT_EQ(queue_length(s, 2), 3u) << "nothing removed";
  limit_files(before.rlim_cur);
  EXPECT_TRUE(eventually([&] { return queue_length(s, 2) == 0 && site.count("SELECT COUNT(*) FROM access_events") == 3; }));
  EXPECT_TRUE(eventually([&] { return !event::database_pause(); }));
  w.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  expect_exactly_once(site, s, ep);
  EXPECT_EQ(lines_with(err, "事件收取暫停，資料庫無法使用（" + ep + "）："), 1u) << err;
  EXPECT_EQ(lines_with(err, "事件收取恢復，資料庫已可使用（" + ep + "）"), 1u) << err;
  EXPECT_EQ(lines_with(err, "事件收取未完成"), 0u) << err;
  auto after = testing_support::answer_text(event::collection_status(site.db));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->find("\"paused\""), std::string::npos) << *after;
}

// Past the file-size limit the re-parse of waiting receipts fails on every supervisor pass the same
// way ("disk I/O error"): that joins collection's pause, shown meanwhile, with one line when it
// begins and one when it ends instead of a line every two seconds.
TEST(UnwritableDatabase, WaitingReceiptsThatCannotBeParsedPastAFileSizeLimitJoinThePause) {
  platform::ignore_write_signals();
  Site site;
  ASSERT_TRUE(site.db.run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) "
                          "VALUES('10.0.0.1:1621@2',2,?1,1)",
                          event::blob_of(event_frame(2, nth_event(1)))));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto limit_files = [&](rlim_t bytes) {
    rlimit r = before;
    r.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
  };
  const auto connect = schema::connector(site.path);
  workers::RunningSet running;
  const auto pass = [&] { event::supervise_once(connect, running, [](const std::string&) {}); };
  // The pause is the process's: it never outlives the test.
  struct Ends {
    ~Ends() { (void)event::resume_after_database(event::kReparsePauser); }
  } ends;
  ::testing::internal::CaptureStderr();
  limit_files(4096);
  for (int i = 0; i < 3; ++i) pass();
  auto pause = event::database_pause();
  limit_files(before.rlim_cur);
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->text, "事件收取暫停：資料庫寫入磁碟失敗（磁碟讀寫錯誤，或檔案已達大小上限）；卡機上的事件會保留在卡機，資料庫恢復後會自動繼續收取");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts WHERE state='received'"), 1);
  pass();
  pass();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 1);
  EXPECT_FALSE(event::database_pause());
  EXPECT_EQ(lines_with(err, "原始事件恢復失敗：disk I/O error"), 1u) << err;
  EXPECT_EQ(lines_with(err, "原始事件恢復失敗"), 1u) << err;
  EXPECT_EQ(lines_with(err, "資料庫已可寫入，原始事件恢復繼續進行"), 1u) << err;
}

}  // namespace

// The pause's cause comes from the error's code, extended codes included, and a failure that
// came back only as text keeps the cause the database's words in it name.
TEST(UnwritableDatabase, ThePauseNamesItsCauseFromTheErrorsCode) {
  const struct {
    db::Error error;
    bool write_failure;
    std::string_view cause;
  } cases[] = {
      {{db::ErrorKind::Sqlite, SQLITE_FULL, "database or disk is full"}, true, "磁碟空間不足"},
      {{db::ErrorKind::Sqlite, SQLITE_IOERR_WRITE, "disk I/O error"}, true, "資料庫寫入磁碟失敗"},
      // SQLite's own word that the file was moved after it was opened.
      {{db::ErrorKind::Sqlite, SQLITE_READONLY_DBMOVED, "attempt to write a readonly database"}, true,
       "資料庫檔案在執行中被移走或換掉"},
      {{db::ErrorKind::Sqlite, SQLITE_READONLY, "attempt to write a readonly database"}, true, "資料庫檔案無法寫入"},
      {{db::ErrorKind::Sqlite, SQLITE_CANTOPEN, "unable to open database file"}, false, "資料庫無法使用"},
      {{db::ErrorKind::Sqlite, SQLITE_BUSY, "database is locked"}, false, "資料庫無法使用"},
      {{db::ErrorKind::NoRows, 0, {}}, false, "資料庫無法使用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    const base::Refusal by_code = event::database_fault(c.error);
    EXPECT_EQ(by_code.text, c.error.display());
    EXPECT_EQ(event::is_database_write_failure(by_code), c.write_failure);
    EXPECT_TRUE(event::database_pause_text(by_code).starts_with("事件收取暫停：" + std::string(c.cause)));
    const base::Refusal by_text = event::database_fault_in_text("佇列狀態恢復失敗：" + c.error.display());
    EXPECT_EQ(event::is_database_write_failure(by_text), c.write_failure);
  }
}
