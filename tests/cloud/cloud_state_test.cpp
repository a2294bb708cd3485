#include "cloud/cloud_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kRequired = R"("site_id": "site-1", "secret": "s3cret")";

TEST(CloudStatePath, BesideTheDatabaseOrInTheWorkingDirectory) {
  EXPECT_EQ(cloud::cloud_state_path("/var/lib/orvi/agent.sqlite"), "/var/lib/orvi/cloud.json");
  EXPECT_EQ(cloud::cloud_state_path("agent.sqlite"), "./cloud.json");
}

TEST(CloudStateLoad, FilesThatCountAsAbsent) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty secret", R"({"site_id": "site-1", "secret": ""})"},
      {"no secret", R"({"site_id": "site-1"})"},
      {"empty site id", R"({"site_id": "", "secret": "x"})"},
      {"port over 16 bits", "{" + kRequired + R"(, "remote_port": 70000})"},
      {"negative hours", "{" + kRequired + R"(, "heartbeat_hours": -1})"},
      {"fraction", "{" + kRequired + R"(, "backup_keep": 1.5})"},
      {"32-bit member over range", "{" + kRequired + R"(, "backup_fails": 4294967296})"},
      {"null text", "{" + kRequired + R"(, "last_error": null})"},
      {"text for a boolean", "{" + kRequired + R"(, "remote_enabled": "true"})"},
      {"null policy", "{" + kRequired + R"(, "remote_login": null})"},
      {"policy array of six", "{" + kRequired + R"(, "remote_login": [1,2,3,4,5,6]})"},
      {"policy member text", "{" + kRequired + R"(, "remote_login": {"code_minutes": "3"}})"},
      {"member twice", "{" + kRequired + R"(, "secret": "again"})"},
      {"text after the object", "{" + kRequired + "} x"},
      {"second object", "{" + kRequired + "}{}"},
      {"byte-order mark", "\xEF\xBB\xBF{" + kRequired + "}"},
      {"invalid UTF-8", "{" + kRequired + ", \"email\": \"\xC3\x28\"}"},
      {"an array", "[]"},
      {"empty", ""},
  };
  TempDb db;
  EXPECT_FALSE(cloud::load_cloud_state(db.path())) << "no file";
  for (const auto& c : cases) {
    write_file(cloud::cloud_state_path(db.path()), c.text);
    EXPECT_FALSE(cloud::load_cloud_state(db.path())) << c.what;
  }
}

TEST(CloudStateLoad, DefaultsAndAcceptedForms) {
  auto only_required = cloud::parse_cloud_state("{" + kRequired + "}\r\n  ");
  ASSERT_TRUE(only_required);
  EXPECT_EQ(only_required->site_id, "site-1");
  EXPECT_EQ(only_required->secret, "s3cret");
  EXPECT_EQ(only_required->remote_login, (cloud::RemoteLoginPolicy{10, 5, 30, 5, 15}));
  EXPECT_EQ(only_required->heartbeat_hours, 0u);
  EXPECT_TRUE(only_required->remote_custom.is_null());
  EXPECT_TRUE(only_required->brand.is_null());

  struct Case {
    std::string policy;
    cloud::RemoteLoginPolicy expected;
  };
  const Case policies[] = {
      {R"({"code_minutes": 3})", {3, 5, 30, 5, 15}},
      {R"({"login_lock_minutes": 4294967295, "other": true})", {10, 5, 30, 5, 4294967295u}},
      {"[]", {10, 5, 30, 5, 15}},
      {"[1, 2]", {1, 2, 30, 5, 15}},
      {"[1, 2, 3, 4, 5]", {1, 2, 3, 4, 5}},
  };
  for (const auto& c : policies) {
    auto s = cloud::parse_cloud_state("{" + kRequired + R"(, "remote_login": )" + c.policy + "}");
    ASSERT_TRUE(s) << c.policy;
    EXPECT_EQ(s->remote_login, c.expected) << c.policy;
  }

  auto values = cloud::parse_cloud_state("{" + kRequired +
                                         R"(, "remote_custom": {"host": "door.example"}, "notify": null, "brand": [1, "x"],
                                            "remote_port": 65535, "unknown": {"a": 1}})");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->remote_port, 65535);
  EXPECT_EQ(base::json::dump(values->remote_custom), R"({"host":"door.example"})");
  EXPECT_EQ(base::json::dump(values->brand), R"([1,"x"])");
}

cloud::State full_state() {
  cloud::State s;
  s.site_id = "site-7";
  s.secret = "sec\"ret";
  s.email = "office@example.com";
  s.heartbeat_hours = 24;
  s.remote_login = {3, 4, 7, 9, 11};
  s.last_ok = 1700000000;
  s.last_try = 1700000100;
  s.last_error = "雲端\n錯誤";
  s.remote_enabled = true;
  s.remote_port = 8123;
  s.remote_bound = 8124;
  s.branch_enabled = true;
  s.remote_host = "abc.example";
  s.remote_custom = *base::json::parse(R"({"state":"ready","host":"door.example"})");
  s.tunnel_ready = true;
  s.tunnel_port = 8124;
  s.tunnel_token = "token";
  s.connector_manifest = "format=1\nproduct=x\n";
  s.connector_sig = "ab";
  s.backup_enabled = true;
  s.backup_consent_at = 1700000200;
  s.backup_consent_by = "管理者";
  s.backup_keep = 30;
  s.backup_day = "2026-01-02";
  s.backup_ok_at = 1700000300;
  s.backup_size = 123456789012;
  s.backup_try_at = 1700000400;
  s.backup_error = "";
  s.backup_fails = 4294967295u;
  s.backup_purge = true;
  s.backup_max_mb = 512;
  s.notify = *base::json::parse(R"({"z":1,"a":[true,null]})");
  s.brand = *base::json::parse(R"({"name":"經銷商","empty":{},"list":[]})");
  return s;
}

TEST(CloudStateSave, RoundTripInTheFileFormat) {
  TempDb db;
  const std::string path = cloud::cloud_state_path(db.path());
  write_file(path, "{" + kRequired + R"(, "unknown_member": 1})");
  auto loaded = cloud::load_cloud_state(db.path());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(cloud::save_cloud_state(db.path(), *loaded));
  EXPECT_EQ(read_file(path).find("unknown_member"), std::string::npos);

  const cloud::State s = full_state();
  ASSERT_TRUE(cloud::save_cloud_state(db.path(), s));
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"site_id\": \"site-7\",\n  \"secret\": \"sec\\\"ret\",\n  \"email\": "));
  EXPECT_TRUE(text.ends_with("\n  \"brand\": {\n    \"empty\": {},\n    \"list\": [],\n    \"name\": \"經銷商\"\n  }\n}"))
      << text;
  EXPECT_NE(text.find("\n  \"remote_login\": {\n    \"code_minutes\": 3,\n    \"code_attempts\": 4,"), std::string::npos);
  EXPECT_NE(text.find("\"last_error\": \"雲端\\u000a錯誤\""), std::string::npos);
  EXPECT_NE(text.find("\"notify\": {\n    \"a\": [\n      true,\n      null\n    ],\n    \"z\": 1\n  },"), std::string::npos);

  auto again = cloud::load_cloud_state(db.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(cloud::cloud_state_text(*again), text);
  EXPECT_EQ(again->backup_size, s.backup_size);
  EXPECT_EQ(again->remote_login, s.remote_login);
  EXPECT_EQ(again->last_error, s.last_error);

  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(CloudStateSave, ANarrowerModeForAFileFoundWider) {
  TempDb db;
  const std::string path = cloud::cloud_state_path(db.path());
  write_file(path, "{" + kRequired + "}");
  write_file(path + ".tmp", "left behind by an earlier save that failed");
  chmod(path.c_str(), 0644);
  chmod((path + ".tmp").c_str(), 0666);
  ASSERT_TRUE(cloud::save_cloud_state(db.path(), *cloud::load_cloud_state(db.path())));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(cloud::load_cloud_state(db.path()));
}

TEST(CloudStateSave, AFailedWriteKeepsTheOldFile) {
  TempDb db;
  const std::string path = cloud::cloud_state_path(db.path());
  const std::string old = "{" + kRequired + "}";
  write_file(path, old);
  // Root may write into any folder; a folder standing where the temporary file goes stops
  // every account alike.
  std::filesystem::create_directory(path + ".tmp");
  auto saved = cloud::save_cloud_state(db.path(), full_state());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "無法寫入雲端服務設定：Is a directory");
  EXPECT_EQ(read_file(path), old);

  if (geteuid() != 0) {
    std::filesystem::remove(path + ".tmp");
    chmod(db.dir().path().c_str(), 0500);
    saved = cloud::save_cloud_state(db.path(), full_state());
    chmod(db.dir().path().c_str(), 0700);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "無法寫入雲端服務設定：Permission denied");
    EXPECT_EQ(read_file(path), old);
  }

  const std::string missing = (db.dir().path() / "gone" / "agent.sqlite").string();
  saved = cloud::save_cloud_state(missing, full_state());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "無法寫入雲端服務設定：No such file or directory");
}

TEST(CloudStateLock, SavesUnderTheLockNeverShowAPartFileAndNoChangeIsLost) {
  TempDb db;
  cloud::State first;
  first.site_id = "site-1";
  first.secret = "secret-1";
  first.brand = *base::json::parse(R"({"filler":")" + std::string(4000, 'x') + R"("})");
  ASSERT_TRUE(cloud::save_cloud_state(db.path(), first));

  constexpr int kSavesEach = 500;
  std::atomic<bool> writing{true};
  std::atomic<int> absent{0}, loads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (writing.load()) {
        if (!cloud::load_cloud_state(db.path())) ++absent;
        ++loads;
      }
    });
  auto writer = [&](auto change) {
    for (int i = 0; i < kSavesEach; ++i) {
      std::lock_guard lock(cloud::cloud_state_lock());
      auto s = cloud::load_cloud_state(db.path());
      ASSERT_TRUE(s);
      change(*s);
      ASSERT_TRUE(cloud::save_cloud_state(db.path(), *s));
    }
  };
  std::thread a([&] { writer([](cloud::State& s) { ++s.last_ok; }); });
  std::thread b([&] { writer([](cloud::State& s) { ++s.backup_size; }); });
  a.join();
  b.join();
  writing = false;
  for (auto& r : readers) r.join();

  EXPECT_EQ(absent.load(), 0) << "of " << loads.load() << " loads";
  EXPECT_GT(loads.load(), 0);
  auto last = cloud::load_cloud_state(db.path());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->last_ok, static_cast<std::uint64_t>(kSavesEach));
  EXPECT_EQ(last->backup_size, static_cast<std::uint64_t>(kSavesEach));
}

}  // namespace
