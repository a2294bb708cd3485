// The heartbeat against the fake cloud service: what goes out, how the answer lands in the cloud
// state (and what it may not change), the recorded failures and the dealer images on disk.
#include "cloud/heartbeat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/cloud_client.h"
#include "cloud/site_identity.h"
#include "crypto/sha256.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

namespace json = base::json;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image-bytes";

class Heartbeat : public ::testing::Test {
 protected:
  void register_site() {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  cloud::State state() { return *cloud::load_cloud_state(temp.path()); }
  base::Outcome<std::string> beat() { return cloud::send_heartbeat(temp.path(), connect); }
  void answer_brand(const std::string& logo_digest) {
    fake.script({200, R"({"ok":true,"params":{"brand":{"logo":")" + logo_digest + R"("}}})"});
  }
  static json::Value parse(const std::string& text) { return *json::parse(text); }

  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
  db::Connect connect = [this] { return schema::open_db(temp.path()); };
};

TEST_F(Heartbeat, WithoutACloudStateNothingIsSent) {
  auto r = beat();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "尚未註冊雲端服務");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Heartbeat, BodyAndAPlainAcceptedAnswer) {
  register_site();
  {
    auto db = connect();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a@1','a',1,'A')"));
    ASSERT_TRUE(db->exec("INSERT INTO configured_devices(device_key,address,node,name,retired_at) "
                         "VALUES('b@1','b',1,'B',1)"));
  }
  cloud::State before = state();
  before.last_error = "old";
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), before));
  fake.script({200, R"({"ok":true,"msg":"not shown"})"});
  auto r = beat();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "已和雲端服務同步");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/heartbeat");
  EXPECT_EQ(requests[0].body, std::string(R"({"devices":1,"local_name":"","remote_enabled":false,"scenario":")") +
                                  cloud::local_company_info(connect).scenario +
                                  R"(","support_enabled":true,"version":")" ORVI_VERSION R"("})");
  cloud::State after = state();
  EXPECT_GT(after.last_ok, 0u);
  EXPECT_EQ(after.last_try, after.last_ok);
  EXPECT_EQ(after.last_error, "");
  after.last_ok = after.last_try = 0;
  after.last_error = "old";
  EXPECT_EQ(cloud::cloud_state_text(after), cloud::cloud_state_text(before));
}

TEST_F(Heartbeat, WithoutADatabaseTheHeartbeatStillGoesOut) {
  register_site();
  const db::Connect broken = [] { return db::Result<db::Db>(std::unexpected(db::Error{})); };
  ASSERT_TRUE(cloud::send_heartbeat(temp.path(), broken));
  auto body = parse(fake.requests().at(0).body);
  EXPECT_EQ(json::dump(*body.find("devices")), "0");
  EXPECT_EQ(json::dump(*body.find("support_enabled")), "false");
}

TEST_F(Heartbeat, PushedValuesAreCleanedBeforeTheyAreStored) {
  const std::string upper(64, 'A');
  struct Case {
    std::string answer;
    std::function<void(const cloud::State&)> check;
  };
  const Case cases[] = {
      {R"({"params":{"heartbeat_hours":0}})", [](auto& s) { EXPECT_EQ(s.heartbeat_hours, 1u); }},
      {R"({"params":{"heartbeat_hours":500}})", [](auto& s) { EXPECT_EQ(s.heartbeat_hours, 168u); }},
      {R"({"params":{"heartbeat_hours":"12"}})", [](auto& s) { EXPECT_EQ(s.heartbeat_hours, 7u); }},
      {R"({"params":{"brand":{"logo":")" + upper + R"(","name":"  經銷商  ","phone":7}}})",
       [&](auto& s) {
         EXPECT_EQ(json::dump(s.brand), R"({"email":"","line":"","line_qr":"","logo":")" + std::string(64, 'a') +
                                            R"(","name":"經銷商","phone":""})");
       }},
      {R"({"params":{"brand":{"logo":")" + std::string(63, 'a') + R"("}}})",
       [](auto& s) { EXPECT_EQ(cloud::json_str_field(s.brand, "logo"), ""); }},
      {R"({"params":{"remote_login":[1,2]}})",
       [](auto& s) { EXPECT_EQ(s.remote_login, (cloud::RemoteLoginPolicy{1, 2, 30, 5, 15})); }},
      {R"({"params":{"remote_login":[1,2,3,4,5,6]}})",
       [](auto& s) { EXPECT_EQ(s.remote_login, cloud::RemoteLoginPolicy{}); }},
      {R"({"params":{"remote_login":{"code_minutes":-1}}})",
       [](auto& s) { EXPECT_EQ(s.remote_login, cloud::RemoteLoginPolicy{}); }},
      {R"({"remote":{"host":"Site.Example"}})", [](auto& s) { EXPECT_EQ(s.remote_host, "site.example"); }},
      {R"({"remote":{"custom":{"host":"Door.Example","status":"ok","active":true}}})",
       [](auto& s) {
         EXPECT_EQ(json::dump(s.remote_custom), R"({"active":true,"error":"","host":"door.example","ssl_status":"",)"
                                                R"("status":"ok","target":""})");
       }},
      {R"({"custom":{"host":"top.example"}})",
       [](auto& s) { EXPECT_EQ(cloud::json_str_field(s.remote_custom, "host"), "top.example"); }},
      {R"({"remote":{"custom":{"host":"a b"}}})", [](auto& s) { EXPECT_TRUE(s.remote_custom.is_null()); }},
      {R"({"remote":{"custom":{"host":")" + std::string(254, 'a') + R"("}}})",
       [](auto& s) { EXPECT_TRUE(s.remote_custom.is_null()); }},
      {R"({"remote":{"custom":"x"}})", [](auto& s) { EXPECT_TRUE(s.remote_custom.is_null()); }},
  };
  for (const Case& c : cases) {
    cloud::State s;
    s.heartbeat_hours = 7;
    s.remote_custom = json::Object{{"host", "kept"}};
    s.last_error = "old";
    cloud::apply_heartbeat(s, parse(c.answer), 1234);
    SCOPED_TRACE(c.answer);
    c.check(s);
    EXPECT_EQ(s.last_ok, 1234u);
    EXPECT_EQ(s.last_try, 1234u);
    EXPECT_EQ(s.last_error, "");
  }
}

TEST_F(Heartbeat, RefusalsAndFailuresAreRecordedForTheRetry) {
  register_site();
  struct Case {
    CloudAnswer answer;
    std::string text;
  };
  const Case cases[] = {
      {{200, R"({"ok":false})"}, "雲端服務拒絕了這個要求"},
      {{200, R"({"ok":"true","params":{"heartbeat_hours":3}})"}, "雲端服務拒絕了這個要求"},
      {{500, R"({"ok":false,"msg":"維護中"})"}, "維護中"},
      {{200, "[]"}, "雲端服務的回應無法辨識"},
  };
  for (const Case& c : cases) {
    fake.script(c.answer);
    auto r = beat();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(state().last_error, c.text);
    EXPECT_GT(state().last_try, 0u);
    EXPECT_EQ(state().last_ok, 0u);
    EXPECT_EQ(state().heartbeat_hours, 0u);
  }
  // Other calls' refusals leave the heartbeat's bookkeeping alone.
  cloud::State s = state();
  s.last_error = "";
  s.last_try = 5;
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  fake.script({200, R"({"ok":false})"});
  ASSERT_FALSE(cloud::cloud_post_and_apply(temp.path(), fake.url(), "/api/v1/feedback", json::Object{},
                                           cloud::CloudFailures::not_recorded));
  EXPECT_EQ(state().last_error, "");
  EXPECT_EQ(state().last_try, 5u);
}

TEST_F(Heartbeat, DealerImagesFollowTheirDigests) {
  register_site();
  const std::string logo_path = cloud::brand_image_path(temp.path(), "logo");
  EXPECT_EQ(std::filesystem::path(logo_path).filename(), "brand-logo.img");
  std::string served;
  fake.set_handler([&](const CloudRequest& r) -> std::optional<CloudAnswer> {
    if (r.path != "/api/v1/brand/image?kind=logo") return std::nullopt;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer site-1.secret-1");
    CloudAnswer a{200, served};
    a.content_type = "application/octet-stream";
    return a;
  });
  auto file_bytes = [&]() -> std::optional<std::string> {
    std::ifstream in(logo_path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // Refused bodies: a known digest but no known image signature, and one byte over the limit.
  const std::string no_magic = "just some bytes";
  const std::string too_long = kPng + std::string(102401 - kPng.size(), 'x');
  for (const std::string& body : {no_magic, too_long}) {
    served = body;
    answer_brand(crypto::sha256_hex(body));
    ASSERT_TRUE(beat());
    EXPECT_FALSE(file_bytes()) << body.size();
  }
  served = kPng;
  answer_brand(crypto::sha256_hex(kPng));
  ASSERT_TRUE(beat());
  EXPECT_EQ(file_bytes(), kPng);
  EXPECT_FALSE(std::filesystem::exists(logo_path + ".tmp"));
  // The same digest again: the file on disk is kept without a download.
  const std::size_t before = fake.requests().size();
  answer_brand(crypto::sha256_hex(kPng));
  ASSERT_TRUE(beat());
  EXPECT_EQ(fake.requests().size(), before + 1);
  // A digest that does not clean to 64 digits empties it, and the file goes.
  answer_brand(std::string(63, 'a'));
  ASSERT_TRUE(beat());
  EXPECT_FALSE(file_bytes());
}

TEST(BrandImageType, KnownSignatures) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {kPng, "image/png"},
      {std::string("\x89PNG\r\n\x1a\n", 8), std::nullopt},  // the signature alone is too short
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\xFF\xD8\xFF", std::nullopt},
      {"RIFF1234WEBPx", "image/webp"},
      {"RIFF1234WEBP", std::nullopt},
      {"GIF89a-----", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud::brand_image_type(c.bytes), c.type) << c.bytes;
}

}  // namespace
