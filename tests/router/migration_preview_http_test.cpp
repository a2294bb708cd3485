// The install preview over HTTP through the real server: the whole document, byte for byte, on
// an installation of one person.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "people_import/usr_fixture.h"
#include "router/router_fixture.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class MigrationPreviewHttp : public router_test::RouterServer {};

TEST_F(MigrationPreviewHttp, DocumentOfASmallInstallation) {
  start();
  const auto admin = set_up_first_admin();
  ASSERT_FALSE(admin.cookie.empty());
  testing_support::TempDir dir;
  // Only the client folder gets a file. The server folder exists but stays empty, which is why the
  // punch totals, event counts and day lists expected below are zero or empty.
  const fs::path client = dir.path() / "701Client", server = dir.path() / "701Server";
  fs::create_directories(client);
  fs::create_directories(server);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the request needs the file. The record's values come back in the document: pin 7 only as
  // has_pin true, card_high 1 with card_low 2 as "1:00002", and the UTF-16 name as UTF-8.
  std::ofstream(client / "Default.usr", std::ios::binary)
      << usr_test::usr({usr_test::Rec{.pin = 7, .card_low = 2, .card_high = 1, .name = u"甲"}});

  const std::string body = "client_dir=" + testing_support::form_encode(client.string()) +
                           "&server_dir=" + testing_support::form_encode(server.string());
  const auto reply = post("/api/legacy/install/preview", body,
                          "Cookie: " + admin.cookie + "\r\nX-CSRF-Token: " + admin.csrf + "\r\n");
  ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
  auto doc = base::json::parse(reply.body);
  ASSERT_TRUE(doc) << reply.body;
  // The test cannot know the fingerprint beforehand, so it takes it from the reply, checks only
  // its length and splices it into the expected text. The rest is compared byte for byte, so the
  // order of the members counts too.
  const std::string fingerprint = base::json_text_member(*doc, "fingerprint");
  EXPECT_EQ(fingerprint.size(), 64u);
  const std::string expected =
      R"({"ok":true,"users":{"ok":true,"total":1,"policy_count":0,"profile_count":1,"create":1,"update":0,"skip":0,)"
      R"("delete":0,"clear":0,"new_departments":[],"takeovers":[],"rows":[{"line":2,"user_no":1,"name":"甲",)"
      R"("emp_id":"","card":"1:00002","has_pin":true,"has_legacy_profile":true,"has_policy":false,"access_mode":0,)"
      R"("door_group":0,"time_zone":0,"department1":0,"department1_name":"","department2":0,"department2_name":"",)"
      R"("attendance_group":0,"attendance_group_name":"","expiry_enabled":false,"state":"新增","message":"用指定位置建立"}]},)"
      R"("punches":{"ok":true,"total_unique":0,"new":0,"existing":0,"unknown_users":0,"days":[]},)"
      R"("fingerprint":")" + fingerprint + R"(","sources":{"client_dir":")" + client.string() +
      R"(","server_dir":")" + server.string() +
      R"(","date_from":"","date_to":"","user_file":"Default.usr","dut_count":0,"days":[],"time_zones":[],)"
      R"("time_zone_count":0,"holidays":[],"holiday_count":0,"special_holidays":[],"special_holiday_count":0,)"
      R"("message_records":0,"event_count":0,"event_new":0,"event_existing":0,"other_count":0,"other_files":[],)"
      R"("empty_settings":[],"skipped":[],"adjusted":[],"controllers":[]},"capacity":null})";
  EXPECT_EQ(reply.body, expected);
  // Zero means the value begins with application/json; a parameter after it would still pass.
  EXPECT_EQ(reply.headers.at("content-type").find("application/json"), 0u);
}

}  // namespace
