// The cloud copy of the daily backup against the fake cloud service: the switch and its consent,
// the upload's gzip file, headers, limits and recorded outcome, the listing, and fetching a copy
// back, where every check must pass before anything is loaded.
#include "http/answers.h"
#include "backup_restore/cloud_backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <random>

#include "backup_restore/backups.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "schema/open.h"
#include "support/faulting_files.h"
#include "support/fake_cloud.h"
#include "support/gunzip.h"
#include "support/temp_dir.h"
#include "zip/gzip.h"

namespace {

using testing_support::gunzip;

namespace json = base::json;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// Shares a fake cloud, an environment override that points the code at it, and a temporary
// database. Tests drive the product functions by database path, then check two sides: the requests
// the fake recorded and the cloud state read back through state(). A test that needs a registered
// site calls register_site() first.
class CloudBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(schema::open_db(temp.path()));
  }
  // Starts from a fresh State, so a second call does not carry over what an earlier edit set.
  // UploadNowSendsASnapshotAndRemovesIt relies on this to go from switched off to switched on.
  void register_site(const std::function<void(cloud::State&)>& edit = {}) {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    if (edit) edit(s);
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  // Loads again on every call, so an assertion sees what the function under test saved and not an
  // old copy. The result is dereferenced unchecked, so a state must have been saved before.
  cloud::State state() { return *cloud::load_cloud_state(temp.path()); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the path is handed back.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = temp.dir().file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The first dereference takes the query's result, the second the value in it; COUNT(*) yields a
  // row even for an empty table.
  std::int64_t restore_points() {
    auto db = schema::open_db(temp.path());
    return **db->query_int("SELECT COUNT(*) FROM migration_backups");
  }
  // Must stay declared before url, whose initializer asks it for its address. Members are
  // destroyed in reverse order, so the override goes before the service does.
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
};

TEST_F(CloudBackup, WithoutACloudStateNothingIsSent) {
  EXPECT_EQ(http::document_text(backup_restore::cloud_backup_status(temp.path())), R"({"ok":true,"registered":false})");
  auto r = backup_restore::cloud_backup_settings(temp.path(), true, 2, "admin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "尚未註冊雲端服務；註冊後才能使用雲端備份");
  EXPECT_EQ(backup_restore::upload_cloud_backup_now(temp.path()).error().text, "尚未註冊雲端服務");
  // Both refusals are decided locally: even with a reachable service, an unregistered site makes
  // no contact.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudBackup, SwitchConsentKeepAndPendingPurge) {
  register_site();
  // 101 is one past the upper end of the range. Zero, on the next call, is accepted although the
  // message names 1 to 100.
  EXPECT_EQ(backup_restore::cloud_backup_settings(temp.path(), true, 101, "admin").error().text, "保留份數請輸入 1～100");
  EXPECT_EQ(*backup_restore::cloud_backup_settings(temp.path(), true, 0, "admin"),
            "已開啟雲端備份，幾分鐘內會上傳最近一份每日備份");
  const cloud::State first = state();
  EXPECT_TRUE(first.backup_enabled);
  EXPECT_EQ(first.backup_consent_by, "admin");
  EXPECT_GT(first.backup_consent_at, 0u);
  // Changing the number of copies while the switch is already on is a plain save. Consent stays
  // with the admin who turned it on, at the original time, although another user makes this call.
  EXPECT_EQ(*backup_restore::cloud_backup_settings(temp.path(), true, 5, "other"), "已儲存");
  EXPECT_EQ(state().backup_consent_by, "admin");
  EXPECT_EQ(state().backup_consent_at, first.backup_consent_at);
  EXPECT_EQ(state().backup_keep, 5u);
  EXPECT_TRUE(fake.requests().empty());

  {
    // Shadows the fixture's address for this block with a port that refuses connections, so the
    // deletion that goes with switching off cannot get through.
    ScopedEnv unreachable{cloud::kCloudUrlEnv,
                          "http://127.0.0.1:" + std::to_string(FakeCloud::refused_port())};
    EXPECT_EQ(*backup_restore::cloud_backup_settings(temp.path(), false, 5, "admin"),
              "已關閉雲端備份；目前連不上雲端服務，連上後會自動刪除雲端上的備份");
  }
  // Switching off takes effect locally even though the service was out of reach. The deletion
  // still owed is remembered in backup_purge, with a try time beside it.
  const cloud::State off = state();
  EXPECT_FALSE(off.backup_enabled);
  EXPECT_TRUE(off.backup_purge);
  EXPECT_GT(off.backup_try_at, 0u);
  EXPECT_EQ(off.backup_consent_by, "");
  // Housekeeping's retry reaches the service and clears the pending deletion.
  ASSERT_TRUE(backup_restore::cloud_backup_purge(temp.path(), fake.url()));
  EXPECT_FALSE(state().backup_purge);
  // Index 0 is the purge: saving settings sent nothing to the fake, and the failed deletion went
  // to the other port.
  EXPECT_EQ(fake.requests().at(0).method, "DELETE");
  EXPECT_EQ(fake.requests().at(0).path, "/api/v1/backups");
}

TEST_F(CloudBackup, UploadFileHeadersAndRecordedOutcome) {
  register_site([](cloud::State& s) { s.backup_enabled = true; });
  // 300000 + 3 = 300003 bytes, the figure expected in the plain size header. The long run
  // compresses well, so body and original clearly differ in length and digest.
  const std::string plain = std::string(300000, 'a') + "end";
  const std::string path = file("daily.sqlite", plain);
  auto sent = backup_restore::cloud_backup_upload(temp.path(), fake.url(), "2026-03-02", path);
  ASSERT_TRUE(sent) << sent.error().text;
  const CloudRequest put = fake.requests().at(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/api/v1/backup");
  EXPECT_EQ(put.headers.at("authorization"), "Bearer site-1.secret-1");
  EXPECT_EQ(put.headers.at("content-type"), "application/gzip");
  EXPECT_EQ(put.headers.at("x-backup-day"), "2026-03-02");
  // Two digests travel with the upload: this one covers the compressed body as sent, the next one
  // the file before compression. The fetch checks both on the way back.
  EXPECT_EQ(put.headers.at("x-backup-sha256"), crypto::sha256_hex(put.body));
  EXPECT_EQ(put.headers.at("x-backup-plain-sha256"), crypto::sha256_hex(plain));
  EXPECT_EQ(put.headers.at("x-backup-plain-size"), std::to_string(plain.size()));
  EXPECT_EQ(put.headers.at("x-backup-version"), ORVI_VERSION);
  // This state sets no number of copies, so the header is left out. Once backup_keep is 3, the
  // later upload sends it as "3".
  EXPECT_FALSE(put.has_header("x-backup-keep"));
  EXPECT_EQ(put.body.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(gunzip(put.body), plain);
  // The return value is the compressed size, the same figure that is stored as backup_size.
  EXPECT_EQ(*sent, put.body.size());
  EXPECT_EQ(state().backup_day, "2026-03-02");
  EXPECT_EQ(state().backup_size, put.body.size());

  // Failures are counted, keep the last good day and leave the error for the hourly retry.
  cloud::State s = state();
  s.backup_keep = 3;
  s.backup_max_mb = 1;
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  // Random bytes hardly compress, so 2 MB of them stay above the 1 MB limit set just before; a run
  // of zeros would shrink below it. The fixed seed gives the same file on each run.
  std::string noise(2 * 1048576, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {file("empty.sqlite", ""), "備份檔是空的"},
      {file("noise.sqlite", noise), "備份檔壓縮後超過 1 MB，無法上傳到雲端；本機與第二份備份不受影響"},
      {temp.dir().file("missing.sqlite"), "無法讀取備份檔："},
  };
  std::uint32_t fails = 0;
  // Errors are compared by their beginning because the message for the missing file goes on after
  // the colon. The failure count must climb 1, 2, 3 while the last good day stays in place.
  for (const Case& c : cases) {
    auto r = backup_restore::cloud_backup_upload(temp.path(), fake.url(), "2026-03-03", c.path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    EXPECT_EQ(state().backup_fails, ++fails);
    EXPECT_EQ(state().backup_error, r.error().text);
    EXPECT_EQ(state().backup_day, "2026-03-02");
  }
  // Still the one request of the successful upload: these three failures are found before anything
  // is sent.
  EXPECT_EQ(fake.requests().size(), 1u);
  // An HTTP 200 is not enough; the ok field in the body decides. The upload after it uses the
  // fake's unscripted answer, succeeds and clears the count and the error.
  fake.script({200, R"({"ok":false})"});
  EXPECT_EQ(backup_restore::cloud_backup_upload(temp.path(), fake.url(), "2026-03-03", path).error().text,
            "雲端服務拒絕了這次上傳");
  EXPECT_EQ(fake.requests().back().headers.at("x-backup-keep"), "3");
  ASSERT_TRUE(backup_restore::cloud_backup_upload(temp.path(), fake.url(), "2026-03-03", path));
  EXPECT_EQ(state().backup_fails, 0u);
  EXPECT_EQ(state().backup_error, "");
}

TEST_F(CloudBackup, UploadNowSendsASnapshotAndRemovesIt) {
  // 512 bytes read as 1 KB, not 0. 1048575 is one byte short of 1 MB and is cut to 1023 KB, not
  // rounded up to 1024. 1572864 / 1048576 gives 1.5 MB.
  EXPECT_EQ(backup_restore::upload_size_text(512), "1 KB");
  EXPECT_EQ(backup_restore::upload_size_text(1048575), "1023 KB");
  EXPECT_EQ(backup_restore::upload_size_text(1572864), "1.5 MB");
  register_site();
  EXPECT_EQ(backup_restore::upload_cloud_backup_now(temp.path()).error().text, "請先開啟「同時上傳到雲端」");
  register_site([](cloud::State& s) { s.backup_enabled = true; });
  testing_support::FaultingLayer layer;
  std::vector<std::string> points;
  // The lambda limits how long the file layer is in place: it covers the upload alone, and the
  // labels are copied out before it is destroyed. The directory scan below runs without it.
  auto r = [&] {
    testing_support::FaultingFiles files;
    auto done = backup_restore::upload_cloud_backup_now(temp.path());
    points = files.point_labels();
    return done;
  }();
  ASSERT_TRUE(r) << r.error().text;
  // The snapshot sent is removed through the file calls.
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const std::string& p) { return p.starts_with("removal of .cloud-upload-"); }));
  EXPECT_TRUE(r->starts_with("已上傳到雲端（")) << *r;
  const std::string plain = gunzip(fake.requests().at(0).body);
  // The explicit length of 16 keeps the closing zero byte of the SQLite file header, which a plain
  // C string conversion would drop.
  EXPECT_EQ(plain.substr(0, 16), std::string("SQLite format 3\0", 16));
  for (const auto& entry : std::filesystem::directory_iterator(temp.dir().path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".cloud-upload-")) << entry.path();
}

TEST_F(CloudBackup, StatusCarriesTheListingAndLearnsTheLimit) {
  register_site([](cloud::State& s) { s.backup_enabled = true; s.backup_day = "2026-03-01"; });
  fake.script({200, R"({"ok":true,"backups":[{"day":"2026-03-01","size":5}],"downloads":[],"keep_default":2,)"
                    R"("keep_max":7,"max_mb":50})"});
  auto doc = json::parse(http::document_text(backup_restore::cloud_backup_status(temp.path())));
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::dump(*doc->find("backups")), R"([{"day":"2026-03-01","size":5}])");
  EXPECT_EQ(json::dump(*doc->find("keep_max")), "7");
  EXPECT_EQ(doc->find("last_day")->text, "2026-03-01");
  // The limit the service reports is saved, and it is the same field that makes an upload refuse a
  // file that is too large.
  EXPECT_EQ(state().backup_max_mb, 50u);
  // A refused listing does not fail the status call: the document still comes back, with the
  // service's message in remote_error and an empty list.
  fake.script({200, R"({"ok":false,"msg":"清單維護中"})"});
  doc = json::parse(http::document_text(backup_restore::cloud_backup_status(temp.path())));
  EXPECT_EQ(doc->find("remote_error")->text, "清單維護中");
  EXPECT_EQ(json::dump(*doc->find("backups")), "[]");
}

TEST_F(CloudBackup, FetchChecksEverythingBeforeLoading) {
  register_site();
  const std::string snapshot = temp.dir().file("snap.sqlite");
  ASSERT_TRUE(backup_restore::write_snapshot_file(temp.path(), snapshot));
  std::ifstream in(snapshot, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string gz = *zip::gzip_bytes(plain);
  // Scripts one answer. The digests are passed apart from the body so that a case can make either
  // of them disagree with it.
  auto serve = [&](const std::string& body, std::string gz_sha, std::string plain_sha) {
    CloudAnswer a{200, body};
    a.content_type = "application/gzip";
    a.extra_headers = "X-Backup-Sha256: " + gz_sha + "\r\nX-Backup-Plain-Sha256: " + plain_sha + "\r\n";
    fake.script(a);
  };
  const std::int64_t before = restore_points();
  auto db = schema::open_db(temp.path());
  // The first day has the right shape but is not in the calendar; the second is a real date
  // without its dashes. Both are refused before a request goes out.
  for (std::string_view day : {"2026-02-30", "20260301"})
    EXPECT_EQ(backup_restore::cloud_backup_fetch(*db, temp.path(), day).error().text, "備份日期格式不正確");
  EXPECT_TRUE(fake.requests().empty());

  std::string one_off = crypto::sha256_hex(gz);
  // Swaps one hex digit for one that is sure to differ: 0 becomes 1, and anything else becomes 0.
  one_off[5] = one_off[5] == '0' ? '1' : '0';
  // The same digest in capitals must also be refused, so the comparison is by exact text.
  std::string upper = crypto::sha256_hex(gz);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One byte over the limit against exactly at it. The first is refused for its size; the second
  // passes that check and fails on the digest instead, which pins the boundary.
  const std::string big = *zip::gzip_bytes(std::string(backup_restore::kMaxFetchedPlainBytes + 1, '\0'));
  const std::string exact = *zip::gzip_bytes(std::string(backup_restore::kMaxFetchedPlainBytes, '\0'));
  struct Case {
    std::string body, gz_sha, plain_sha, error;
  };
  // The cases also fix the order of the checks: digest of the download, unpacking and its size
  // limit, then digest of the unpacked bytes. Where the plain digest is just "x", the earlier
  // error must still be the one reported.
  const Case cases[] = {
      {gz, one_off, crypto::sha256_hex(plain), "下載的雲端備份與校驗碼不符，沒有載入"},
      {gz, upper, crypto::sha256_hex(plain), "下載的雲端備份與校驗碼不符，沒有載入"},
      {gz, crypto::sha256_hex(gz), std::string(64, 'a'), "雲端備份解壓後與校驗碼不符，沒有載入"},
      {"not gzip", crypto::sha256_hex("not gzip"), "x", "雲端備份解壓失敗，檔案可能損壞"},
      {big, crypto::sha256_hex(big), "x", "雲端備份解壓後超過 128 MB，無法載入"},
      {exact, crypto::sha256_hex(exact), std::string(64, 'a'), "雲端備份解壓後與校驗碼不符，沒有載入"},
  };
  for (const Case& c : cases) {
    serve(c.body, c.gz_sha, c.plain_sha);
    EXPECT_EQ(backup_restore::cloud_backup_fetch(*db, temp.path(), "2026-03-01").error().text, c.error);
  }
  fake.script({404, R"({"ok":false,"msg":"沒有這一天的備份"})"});
  EXPECT_EQ(backup_restore::cloud_backup_fetch(*db, temp.path(), "2026-03-01").error().text, "沒有這一天的備份");
  // None of the refusals above may leave a row behind; the good copy below adds exactly one.
  EXPECT_EQ(restore_points(), before);

  serve(gz, crypto::sha256_hex(gz), crypto::sha256_hex(plain));
  auto id = backup_restore::cloud_backup_fetch(*db, temp.path(), "2026-03-01");
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(fake.requests().back().path, "/api/v1/backup/file?day=2026-03-01");
  EXPECT_EQ(restore_points(), before + 1);
  auto label = db->query_text("SELECT label FROM migration_backups WHERE id=?1", *id);
  // Checks first that the query worked, then that the label is not null, before it is read.
  ASSERT_TRUE(label && *label);
  EXPECT_NE((*label)->find("雲端備份-2026-03-01"), std::string::npos) << **label;
}

}  // namespace
