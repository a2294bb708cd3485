// The backup page's routes through the real router: uploads refused with the reason and nothing
// kept, the manual backup and its download, the schedule form, and the backup folder test.
#include "api/backup_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "backup/backup_fixtures.h"
#include "base/json.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "router/router_fixture.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Read in blocks: a database file byte by byte through an iterator takes a second under the
// sanitizers.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // Calling str() on an rvalue stream lets C++20 move the buffer out instead of copying a whole
  // database file. An empty or unopenable input gives an empty string.
  return std::move(out).str();
}

// Sorted, because directory iteration has no fixed order and callers compare two listings for
// equality. A folder that cannot be opened yields an empty list through the error code, so an
// empty result does not prove that the folder exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture with a running server, a signed-in admin and a second database connection of its own.
// Tests act over HTTP and then look at the tables and the backup folder directly, so a wrong reply
// and a wrong side effect fail separately.
class BackupRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    const Session admin = set_up_first_admin();
    ASSERT_FALSE(admin.csrf.empty());
    // Complete header lines, each closed by CRLF, so the string can be spliced into a raw request
    // as it stands. It carries both the session cookie and its CSRF token.
    signed_in = "Cookie: " + admin.cookie + "\r\nX-CSRF-Token: " + admin.csrf + "\r\n";
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }
  // Backups live beside the database file, not in the temporary directory of an individual case.
  fs::path folder() const { return fs::path(temp.path()).parent_path() / "backups" / "migration"; }
  // Builds the request by hand so that the file name header can be left out. name_header is either
  // empty or a full line with its own CRLF; the CRLF after it ends the headers, and without that
  // the body would be read as header text.
  testing_support::HttpReply upload(const std::string& bytes, const std::string& name_header) {
    return send("POST /api/legacy/backups/import HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bytes.size()) +
                "\r\n" + signed_in + name_header + "\r\n" + bytes);
  }
  // A result without a value becomes -1, which cannot be mistaken for a count of zero.
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }
  std::string signed_in;
  db::Db db;
};

TEST_F(BackupRoutes, UploadOfAnUnusableFileIsRefusedWithItsReasonAndKeepsNothing) {
  // build writes the file to the given path. prefix_only is for messages whose tail is not pinned
  // down here, so only their opening words are compared.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> build;
    std::string message;
    bool prefix_only = false;
  };
  const std::string prefix = "檔案不是可用的系統資料庫備份：";
  const Case cases[] = {
      {"no accounts table", backup_fixtures::without_auth_accounts,
       prefix + "備份缺少 Orvi Access 必要資料表「auth_accounts」，不支援載入或還原"},
      {"neither accounts nor people", backup_fixtures::without_users_and_accounts,
       prefix + "備份缺少 Orvi Access 必要資料表「users」，不支援載入或還原"},
      {"broken foreign keys", backup_fixtures::three_broken_foreign_keys, prefix + "備份有 3 筆關聯檢查錯誤"},
      {"corrupt page", backup_fixtures::corrupt_page, prefix + "SQLite 快照完整性檢查失敗：", true},
      {"not sqlite", backup_fixtures::not_sqlite, prefix + "無法整理資料庫快照：", true},
      {"newer version", backup_fixtures::newer_schema_version, prefix + "備份的資料庫版本比目前程式新，不支援載入或還原"},
      {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary); }, "備份檔是空的，沒有載入任何資料"},
  };
  // One good backup exists before the refusals. The checks below then also notice a refused upload
  // that removes or replaces something already kept, which an empty folder could not show.
  ASSERT_EQ(post("/api/legacy/backups/create", "", signed_in).status_line, "HTTP/1.1 200 OK");
  const auto kept = names_in(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    c.build(dir.file("f.sqlite"));
    const auto reply = upload(file_bytes(dir.file("f.sqlite")), "x-backup-filename: f.sqlite\r\n");
    EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request");
    auto answer = json::parse(reply.body);
    ASSERT_TRUE(answer) << reply.body;
    EXPECT_FALSE(answer->find("ok")->boolean);
    if (c.prefix_only) EXPECT_TRUE(answer->find("msg")->text.starts_with(c.message)) << reply.body;
    else EXPECT_EQ(answer->find("msg")->text, c.message);
    // Folder and catalogue are checked separately: a file without a row and a row without a file
    // would both be leftovers.
    EXPECT_EQ(names_in(folder()), kept);
    EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 1);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='database_backup_import'"), 0);

  // Above 128 MiB the router refuses on the length alone, before any byte is read or stored.
  const auto big = send("POST /api/legacy/backups/import HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" +
                        authority + "\r\nContent-Length: 134217729\r\n" + signed_in + "\r\n");
  // The announced length is 128 × 1,048,576 + 1 = 134,217,729, one byte over the limit. The
  // request carries no body at all, so the answer cannot depend on receiving one.
  EXPECT_EQ(big.status_line, "HTTP/1.1 413 Content Too Large");
  EXPECT_EQ(names_in(folder()), kept);
}

TEST_F(BackupRoutes, UploadBecomesARestorePointNamedAfterTheDecodedFileName) {
  testing_support::TempDir dir;
  // Over a mebibyte, so the body reaches the handler from its temporary file.
  backup_fixtures::make_database(dir.file("outside.sqlite"),
                                 "CREATE TABLE filler(data BLOB); INSERT INTO filler VALUES(randomblob(1500000))");
  const std::string bytes = file_bytes(dir.file("outside.sqlite"));
  // Guards the premise: if the generated file came out at a mebibyte or less, the test would pass
  // without taking the temporary file path.
  ASSERT_GT(bytes.size(), 1048576u);

  // The header decodes to "..\folder\my backup!.sqlite": %5C is a backslash, + a space and %21 an
  // exclamation mark.
  const auto named = upload(bytes, "x-backup-filename: ..%5Cfolder%5Cmy+backup%21.sqlite\r\n");
  EXPECT_EQ(named.body,
            R"({"ok":true,"msg":"外部備份已載入並通過 SQLite 完整性檢查，還原點 #1。目前資料沒有變更；請在清單確認後，再明確選擇「完整還原」。"})");
  const auto unnamed = upload(bytes, "");
  EXPECT_EQ(unnamed.status_line, "HTTP/1.1 200 OK") << unnamed.body;

  const auto list = json::parse(get("/api/legacy/backups", signed_in).body);
  ASSERT_TRUE(list);
  const auto& rows = list->find("backups")->array;
  ASSERT_EQ(rows.size(), 2u);
  // The list is newest first, so the first upload is rows[1]. Its folders are cut off at the
  // backslashes and the "!" is dropped, leaving "my backup.sqlite".
  EXPECT_EQ(rows[1].find("label")->text, "外部備份 · my backup.sqlite");
  // Without the header the upload is still accepted and takes the name backup.sqlite.
  EXPECT_EQ(rows[0].find("label")->text, "外部備份 · backup.sqlite");
  EXPECT_EQ(rows[0].find("kind")->text, "restored_point");
  EXPECT_TRUE(rows[0].find("valid")->boolean);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='database_backup_import' AND target='backup=1' "
                  "AND outcome='ok'"),
            1);
  // The upload writes its own answer: no result row of the common exit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND target='/api/legacy/backups/import'"), 0);
}

TEST_F(BackupRoutes, ManualBackupDownloadsAsCataloguedUnderTheSiteNames) {
  const auto made = post("/api/legacy/backups/create", "", signed_in);
  EXPECT_EQ(made.body, R"({"ok":true,"msg":"已建立並驗證手動安全備份 #1。"})");
  // Pins the creation time so the download name is predictable: 09:30:15 becomes 0930, without the
  // seconds.
  ASSERT_TRUE(db.run("UPDATE migration_backups SET created_at='2025-03-14 09:30:15' WHERE id=1"));
  // The name holds what a file name or header must not carry raw: a slash, spaces and non-ASCII
  // text. In the UTF-8 name the slash turns into "_" and each space into %20, while the plain
  // ASCII name leaves the company out.
  ASSERT_TRUE(db::upsert_app_setting(db, "company_name", "台北 A/B 公司"));
  auto row = db.query_rows("SELECT path,sha256,size_bytes FROM migration_backups WHERE id=1");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 1u);
  const std::string path = row->front()[0].s;

  // %2B decodes to a plus sign, so the id reads "+1" and is accepted as 1.
  const auto got = get("/api/legacy/backups/download?id=%2B1", signed_in);
  ASSERT_EQ(got.status_line, "HTTP/1.1 200 OK") << got.body;
  EXPECT_EQ(got.headers.at("content-type"), "application/vnd.sqlite3");
  EXPECT_EQ(got.headers.at("content-disposition"),
            "attachment; filename=\"orvi-access-backup-2025-03-14_0930.sqlite\"; "
            "filename*=UTF-8''%E5%8F%B0%E5%8C%97%20A_B%20%E5%85%AC%E5%8F%B8_2025-03-14_0930.sqlite");
  // The received bytes must match the catalogue row read earlier, where column 1 is the hash and
  // column 2 the size.
  EXPECT_EQ(crypto::sha256_hex(got.body), row->front()[1].s);
  EXPECT_EQ(static_cast<std::int64_t>(got.body.size()), row->front()[2].i);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='database_backup_download' AND target='backup=1'"), 1);

  struct Case {
    std::string target, status, body;
  };
  // A missing or non-numeric id is a bad request, while a readable id without a backup, here +7,
  // is a conflict. An empty body means that the text of that reply is not compared.
  const Case refused[] = {
      {"/api/legacy/backups/download", "400 Bad Request", R"({"ok":false,"msg":"備份編號無效"})"},
      {"/api/legacy/backups/download?id=abc", "400 Bad Request", R"({"ok":false,"msg":"備份編號無效"})"},
      {"/api/legacy/backups/download?id=%2B7", "409 Conflict", ""},
  };
  for (const Case& c : refused) {
    const auto reply = get(c.target, signed_in);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }

  // One changed byte: the file is no longer the catalogued one, and is not handed out.
  {
    // Opening for both reading and writing keeps the existing content, so one byte changes and the
    // length does not; a size comparison alone would miss it. The inner block closes the stream,
    // which flushes the byte before the next download.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(200);
    f.put('\x5a');
  }
  const auto changed = get("/api/legacy/backups/download?id=1", signed_in);
  EXPECT_EQ(changed.status_line, "HTTP/1.1 409 Conflict");
  EXPECT_EQ(json::parse(changed.body)->find("ok")->boolean, false);
  // Still the one row from the successful download: neither the refused ids nor the changed file
  // added another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='database_backup_download'"), 1);
}

TEST_F(BackupRoutes, ScheduleFormReadsItsCountsAndAnswersTheScheduleDocument) {
  const std::string refused =
      R"({"ok":false,"msg":"路徑須為絕對路徑（或留空只做本機備份），兩處保留份數須介於 3 到 365"})";
  struct Case {
    std::string body, status, local;
  };
  // The accepted case comes first, and the check after the loop relies on that. It sends %2B7, a
  // real plus sign, whereas a bare +7 further down decodes to a space and 7 and is refused. The
  // values 2 and 366 lie just outside the range, 365 on its upper edge.
  const Case cases[] = {
      {"secondary_dir=&local_retention=%2B7&secondary_retention=365", "200 OK", "7"},
      {"local_retention=2&secondary_retention=30", "400 Bad Request", ""},
      {"local_retention=366&secondary_retention=30", "400 Bad Request", ""},
      {"local_retention=&secondary_retention=30", "400 Bad Request", ""},
      {"local_retention=+7&secondary_retention=30", "400 Bad Request", ""},
      {"local_retention=-7&secondary_retention=30", "400 Bad Request", ""},
      // 2^32 + 7 must not wrap around to 7.
      {"local_retention=4294967303&secondary_retention=30", "400 Bad Request", ""},
      {"secondary_dir=relative&local_retention=7&secondary_retention=30", "400 Bad Request", ""},
  };
  for (const Case& c : cases) {
    const auto reply = post("/api/backups/schedule", c.body, signed_in);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.body;
    // An empty local marks a refusal; these cases share one message whichever field was wrong.
    if (c.local.empty()) {
      EXPECT_EQ(reply.body, refused) << c.body;
      continue;
    }
    // Saving answers with the same document that a later read returns, so a client can use either.
    EXPECT_EQ(reply.body, get("/api/backups/schedule", signed_in).body);
    EXPECT_TRUE(reply.body.starts_with(R"({"ok":true,"time":"02:00","secondary_dir":"","local_retention":7,)"
                                       R"("secondary_retention":365,)"))
        << reply.body;
  }
  // The stored value is still 7 after the refusals, so values such as 2 or 366 were turned down
  // before being saved.
  EXPECT_EQ(db::read_app_setting(db, "scheduled_backup_local_retention")->value_or(""), "7");
}

TEST_F(BackupRoutes, FolderTestSaysWhetherAFolderTakesFilesAndLeavesNone) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("plain-file")) << "x";
  struct Case {
    std::string path, message;
    bool prefix_only = false;
  };
  // The last path lies below a plain file, where no directory can be created whatever rights the
  // test runs with.
  const Case refused[] = {
      {"backups", "備份位置必須是絕對路徑"},
      {"", "備份位置必須是絕對路徑"},
      {dir.file("plain-file") + "/below", "無法建立備份資料夾：", true},
  };
  for (const Case& c : refused) {
    const auto reply = post("/api/setup-wizard/backup-test", "path=" + testing_support::form_encode(c.path), signed_in);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request") << c.path;
    const auto msg = json::parse(reply.body)->find("msg")->text;
    if (c.prefix_only) EXPECT_TRUE(msg.starts_with(c.message)) << msg;
    else EXPECT_EQ(msg, c.message);
  }

  // Neither "new" nor "backups" exists yet, so the route has to create both levels.
  const std::string target = dir.file("new/backups");
  // The path is sent with spaces around it. The folder check and the audit target below use the
  // bare path, which shows that it is trimmed before use.
  const auto passed =
      post("/api/setup-wizard/backup-test", "path=" + testing_support::form_encode("  " + target + " "), signed_in);
  EXPECT_EQ(passed.body, R"({"ok":true,"msg":"備份資料夾可寫入；測試暫存檔已移除"})");
  // Checked before the listing, since names_in also returns an empty list for a missing folder.
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(names_in(target).empty());
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='setup_wizard_backup_path_test' AND target=?1",
                        target)
                ->value_or(-1),
            1);
}

// Calls the handlers directly, without the router, and makes their query fail by removing the
// table it needs.
TEST(BackupReadRoutes, AFailedReadAnswers500WithItsOwnMessage) {
  testing_support::TempDb t;
  // Creates the schema up front; the temporary connection closes again at the end of the
  // statement.
  ASSERT_TRUE(schema::open_db(t.path()));
  const std::pair<api::Handler, std::string> cases[] = {
      {api::list_backups, "migration_backups"},
      {api::read_backup_schedule, "scheduled_backup_runs"},
  };
  for (const auto& [handler, table] : cases) {
    testing_support::ApiCaller caller(t.path());
    // Runs on the handler's own context before the call, so the drop hits the database the handler
    // is about to read. Both cases share one file, so the first table is still gone in the second
    // case.
    caller.before_call = [table](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE " + table)); };
    const auto reply = caller.get(handler, "/");
    EXPECT_EQ(reply.status, "500 Internal Server Error") << table;
    auto answer = json::parse(reply.body);
    ASSERT_TRUE(answer) << reply.body;
    EXPECT_FALSE(answer->find("ok")->boolean);
    // The table name in the message shows that the reply reports this particular read and is not a
    // general failure text.
    EXPECT_NE(answer->find("msg")->text.find(table), std::string::npos) << reply.body;
  }
}

}  // namespace
