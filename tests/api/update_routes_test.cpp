// The update routes against the fake cloud service: what a check stores, keeps and forgets,
// the settings' refusals, and the status answer of a fresh and of a busy installation.
#include "api/update_routes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "update/manifest.h"
#include "update/update_settings.h"
#include "update/update_status.h"

namespace {

namespace json = base::json;
using testing_support::ApiCaller;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// The default platform is the one this build runs on, so a check accepts the text; naming another
// platform makes a manifest that is well formed but foreign. Lines end in CRLF and the notes hold
// quotes and non-ASCII text, which lets the tests show that the bytes survive JSON, storage and
// signing unchanged.
std::string manifest_for(std::string_view version, std::string_view platform = platform::build_platform_name(),
                         std::string_view extra = "") {
  return fmt::format("format=1\r\nproduct=orvi-access\r\nplatform={}\r\nversion={}\r\n"
                     "url=https://dl.example.com/orvi\r\nsha256={}\r\nsize=10\r\nnotes=修正 \"A\"\r\n{}",
                     platform, version, std::string(64, 'c'), extra);
}

// The signed message is the domain line followed by the manifest's exact bytes, so a signature
// made for one text fits no other, not even one that differs by a single added line.
std::string signature_of(std::string_view text) {
  return testing_support::to_hex(
      testing_support::sign_with_development_key(std::string(update::kUpdateDomainLine) + std::string(text)));
}

// Builds the service's answer through the JSON writer, which escapes the manifest's line ends and
// quotes; pasting the text into a literal would give invalid JSON.
std::string offer(const std::string& manifest, const std::string& sig) {
  return json::dump(json::Object{{"ok", true}, {"available", true}, {"manifest", manifest}, {"sig", sig}});
}

// Member order matters: the environment variable takes its value from the fake's address and the
// caller takes its path from the temporary database, so both sources must be declared first.
class UpdateRoutes : public ::testing::Test {
 protected:
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
  ApiCaller caller{temp.path()};

  // A failed ASSERT here leaves only this helper; the calling test runs on, still unregistered.
  void register_site() {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  std::string check() { return caller.post(api::check_for_update, "/api/update/check", "").body; }
  // A bad answer is reported but does not stop the test: the caller then gets a default Value, and
  // the field comparisons after it fail too.
  json::Value status() {
    auto r = caller.get(api::show_update_status, "/api/update/status");
    EXPECT_EQ(r.status, "200 OK");
    auto doc = json::parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    return doc ? *doc : json::Value();
  }
  // Opens the database afresh for each read, so it sees what the route really stored and not a
  // cached value. The result keeps an absent key (nullopt) apart from a key stored as an empty
  // string, and the tests rely on that difference.
  std::optional<std::string> setting(std::string_view key) {
    auto db = schema::open_db(temp.path());
    return db::read_app_setting(*db, key).value();
  }
  // Writes a setting directly, which lets a test set up states that no check has produced.
  void put(std::string_view key, std::string_view value) {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(update::write_update_setting(*db, key, value));
  }
};

// Strings come back raw and other values as their JSON text, so a boolean compares with "true" and
// a number with "42". A missing field gives "<missing>" and can't pass for an empty one.
std::string text_of(const json::Value& doc, std::string_view name) {
  const json::Value* v = doc.find(name);
  return v ? (v->is_string() ? v->text : json::dump(*v)) : "<missing>";
}

TEST_F(UpdateRoutes, CheckStoresKeepsAndForgetsTheManifest) {
  EXPECT_EQ(check(), R"({"ok":false,"msg":"尚未註冊雲端服務；註冊後才能線上更新"})");
  EXPECT_EQ(setting(update::kLastErrorKey), "尚未註冊雲端服務；註冊後才能線上更新");
  // The refusal stores its message but no check time: the time stands for a question put to the
  // service.
  EXPECT_EQ(setting(update::kLastCheckKey), std::nullopt);  // nothing was asked
  EXPECT_TRUE(fake.requests().empty());

  register_site();
  const std::string manifest = manifest_for("9.0.0");
  // The signature arrives with blanks before it and a newline after it; the stored copy below must
  // be the trimmed hex.
  fake.script({200, offer(manifest, "  " + signature_of(manifest) + "\n")});
  EXPECT_EQ(check(), R"({"ok":true,"msg":"已取得版本資訊：最新版本 9.0.0"})");
  const auto asked = fake.requests().back();
  EXPECT_EQ(asked.path, "/api/v1/update");
  EXPECT_EQ(asked.body, fmt::format(R"({{"platform":"{}","version":"{}"}})", platform::build_platform_name(),
                                    update::running_version()));
  EXPECT_EQ(setting(update::kManifestKey), manifest);  // carriage returns and all
  EXPECT_EQ(setting(update::kSignatureKey), signature_of(manifest));
  // Success writes an empty text over the earlier refusal; it does not remove the key.
  EXPECT_EQ(setting(update::kLastErrorKey), "");
  // The fallback "0" makes an absent key fail as well as a stored zero.
  EXPECT_NE(setting(update::kLastCheckKey).value_or("0"), "0");
  auto doc = status();
  EXPECT_EQ(text_of(doc, "latest"), "9.0.0");
  EXPECT_EQ(text_of(doc, "notes"), "修正 \"A\"");
  EXPECT_EQ(text_of(doc, "available"), "true");
  EXPECT_EQ(text_of(doc, "registered"), "true");

  // Failed checks keep the last verified manifest and say why.
  struct Failure {
    std::string body;
    std::string msg;
  };
  // This manifest gets its own valid signature, so the platform is what refuses it and not the
  // signature check.
  const std::string other = manifest_for("9.1.0", "windows-arm64");
  const std::string newer = manifest_for("9.2.0");
  // In order: a foreign platform; 9.2.0 carrying the signature of 9.0.0; a signature that isn't
  // hex, which gets a message of its own; an answer with no signature; a refusal whose text is
  // passed on; and "ok" sent as a string, which doesn't count as true and, having no message, gets
  // the default one.
  const Failure failures[] = {
      {offer(other, signature_of(other)), "版本資訊不是這個平台的（Windows／Linux／macOS 不能互換），已拒絕"},
      {offer(newer, signature_of(manifest)), "版本資訊簽章無效，已拒絕"},
      {offer(newer, "xyz"), "簽章格式錯誤"},
      {R"({"ok":true,"available":true,"manifest":"format=1\n"})", "雲端服務的回應缺少版本資訊"},
      {R"({"ok":false,"msg":"站台已停用"})", "站台已停用"},
      {R"({"ok":"true","available":false})", "雲端服務拒絕了更新檢查"},
  };
  // Each round must replace the error left by the round before, while the manifest stays the 9.0.0
  // text from the successful check.
  for (const Failure& f : failures) {
    fake.script({200, f.body});
    EXPECT_EQ(check(), R"({"ok":false,"msg":")" + f.msg + R"("})") << f.body;
    EXPECT_EQ(setting(update::kLastErrorKey), f.msg);
    EXPECT_EQ(setting(update::kManifestKey), manifest) << f.body;
    EXPECT_EQ(text_of(status(), "last_error"), f.msg);
  }
  // An accepted answer with nothing on offer differs from a failure: it removes manifest and
  // signature together and empties the last error.
  fake.script({200, R"({"ok":true,"available":false})"});
  EXPECT_EQ(check(), R"({"ok":true,"msg":"目前沒有新版"})");
  EXPECT_EQ(setting(update::kManifestKey), std::nullopt);
  EXPECT_EQ(setting(update::kSignatureKey), std::nullopt);
  EXPECT_EQ(setting(update::kLastErrorKey), "");
  doc = status();
  EXPECT_EQ(text_of(doc, "latest"), "");
  EXPECT_EQ(text_of(doc, "available"), "false");
}

TEST_F(UpdateRoutes, FreshStatusAndSettings) {
  // Must be read before the first status call, since that call is what creates the id; opening the
  // database alone does not.
  EXPECT_EQ(setting(update::kInstallIdKey), std::nullopt);
  const std::string body = caller.get(api::show_update_status, "/api/update/status").body;
  // Comparing the whole body fixes the field names, their order and the defaults: mode auto,
  // window 03:00, zeros and empty texts elsewhere. Doubled braces stand for single ones in the
  // format string.
  EXPECT_EQ(body, fmt::format(R"({{"ok":true,"current":"{}","source":"central","registered":false,"mode":"auto",)"
                              R"("window":"03:00","latest":"","notes":"","available":false,"blocked":"",)"
                              R"("last_check":0,"last_error":"","retry_at":0,"busy":false,"phase":"",)"
                              R"("progress":0,"can_install":false,"runs":[]}})",
                              update::running_version()));
  EXPECT_EQ(setting(update::kInstallIdKey).value_or("").size(), 32u);

  // The mode is case-sensitive and may not be empty. The window needs two-digit hours up to 23 and
  // minutes up to 59, so 3:00, 24:00 and 12:60 fail, as does leaving it out.
  const std::string refused[][3] = {
      {"mode=Auto&window=03:00", "更新方式不正確"},
      {"mode=&window=03:00", "更新方式不正確"},
      {"mode=manual&window=3:00", "更新時段格式須為 HH:MM"},
      {"mode=manual&window=24:00", "更新時段格式須為 HH:MM"},
      {"mode=manual&window=12:60", "更新時段格式須為 HH:MM"},
      {"mode=manual", "更新時段格式須為 HH:MM"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(caller.post(api::save_update_settings, "/api/update/settings", r[0]).body,
              R"({"ok":false,"msg":")" + r[1] + R"("})")
        << r[0];
    // Neither key may be stored, even where the mode was good and only the window was wrong: a
    // refused form is not saved in part.
    EXPECT_EQ(setting(update::kModeKey), std::nullopt) << r[0];
    EXPECT_EQ(setting(update::kWindowKey), std::nullopt) << r[0];
  }
  // The encoded blanks around the mode are trimmed before it is compared and stored, hence the
  // plain "off" in the status.
  EXPECT_EQ(caller.post(api::save_update_settings, "/api/update/settings", "mode=%20off%20&window=23:30").body,
            R"({"ok":true,"msg":"更新設定已儲存"})");
  auto doc = status();
  EXPECT_EQ(text_of(doc, "mode"), "off");
  EXPECT_EQ(text_of(doc, "window"), "23:30");
}

TEST_F(UpdateRoutes, BlockedRetryRunsAndTheInstallState) {
  const std::string manifest = manifest_for("9.0.0");
  put(update::kManifestKey, manifest);
  put(update::kSignatureKey, signature_of(manifest));
  put(update::kLastCheckKey, "1700000000");
  // Retry times are compared with the current time, so they are built from the clock; an hour
  // ahead leaves ample room for a slow run.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(platform::wall_now().time_since_epoch()).count());
  put(update::kRetryAtKey, std::to_string(now + 3600));
  {
    // The inner block closes this connection before the status route opens its own.
    auto db = schema::open_db(temp.path());
    // Run i goes to version 0.i.0 and starts i seconds after the base. The sixth has a null end,
    // as a run that hasn't finished.
    for (int i = 1; i <= 6; ++i)
      ASSERT_TRUE(db->run("INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at,finished_at)"
                          " VALUES('0.1.0',?1,'auto','failed','下載\"中斷\"',?2,?3)",
                          fmt::format("0.{}.0", i), 1700000000 + i, i == 6 ? db::Value() : db::Value(1700000100)));
  }
  auto doc = status();
  EXPECT_EQ(text_of(doc, "available"), "true");
  EXPECT_EQ(text_of(doc, "retry_at"), std::to_string(now + 3600));
  EXPECT_EQ(text_of(doc, "last_check"), "1700000000");
  EXPECT_EQ(text_of(doc, "blocked"), "");
  const json::Value* runs = doc.find("runs");
  // Six runs are stored and five shown, newest first: 0.6.0 leads, 0.2.0 closes the list and 0.1.0
  // drops out. The null end of the sixth reads as 0.
  ASSERT_TRUE(runs && runs->array.size() == 5);
  EXPECT_EQ(text_of(runs->array[0], "to"), "0.6.0");
  EXPECT_EQ(text_of(runs->array[0], "ended"), "0");
  EXPECT_EQ(text_of(runs->array[0], "detail"), "下載\"中斷\"");
  EXPECT_EQ(text_of(runs->array[4], "to"), "0.2.0");
  EXPECT_EQ(text_of(runs->array[4], "ended"), "1700000100");
  EXPECT_EQ(text_of(runs->array[4], "at").size(), 19u);

  // The failed version is shown while it is the offered one; with it nothing is available, so
  // no retry time either.
  put(update::kBlockedVersionKey, "9.0.0");
  doc = status();
  EXPECT_EQ(text_of(doc, "blocked"), "9.0.0");
  EXPECT_EQ(text_of(doc, "available"), "false");
  EXPECT_EQ(text_of(doc, "retry_at"), "0");
  // None of these is the offered 9.0.0, so the block has no bearing on the offer and stays hidden.
  for (const std::string& blocked : {std::string("8.0.0"), std::string(update::running_version()), std::string("0.0.1")}) {
    put(update::kBlockedVersionKey, blocked);
    EXPECT_EQ(text_of(status(), "blocked"), "") << blocked;
  }
  // A block that isn't a version at all must not hold back the update. With the update available
  // again, the zero retry time below can only come from the time having passed.
  put(update::kBlockedVersionKey, "x");
  put(update::kRetryAtKey, std::to_string(now - 1));
  doc = status();
  EXPECT_EQ(text_of(doc, "available"), "true");
  EXPECT_EQ(text_of(doc, "retry_at"), "0");

  // A stored copy altered after its check shows nothing, yet the status still answers.
  put(update::kManifestKey, manifest + "rollout=100\n");
  doc = status();
  EXPECT_EQ(text_of(doc, "latest"), "");
  EXPECT_EQ(text_of(doc, "available"), "false");

  // The claim is held by one taker at a time and lives outside the database, in state shared by
  // the whole process.
  ASSERT_TRUE(update::try_claim_install());
  EXPECT_FALSE(update::try_claim_install());
  update::set_install_phase("下載中");
  update::set_install_progress(42);
  doc = status();
  EXPECT_EQ(text_of(doc, "busy"), "true");
  EXPECT_EQ(text_of(doc, "phase"), "下載中");
  EXPECT_EQ(text_of(doc, "progress"), "42");
  // Needed for the other tests too: a claim left standing would show as busy in the fresh status.
  // Releasing also clears the phase.
  update::release_install();
  doc = status();
  EXPECT_EQ(text_of(doc, "busy"), "false");
  EXPECT_EQ(text_of(doc, "phase"), "");
}

TEST_F(UpdateRoutes, FailedReadAnswers500) {
  // The hook runs on the request's own connection before the route does, so the route meets a
  // database that opened properly but fails on the query for the runs. It must answer with an
  // error, not with a status that lacks them.
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE update_runs")); };
  auto r = caller.get(api::show_update_status, "/api/update/status");
  EXPECT_EQ(r.status, "500 Internal Server Error");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

}  // namespace
