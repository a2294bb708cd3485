/*
 * Checks the JSON that shows an administrator what an import would do, before anything is written.
 * A plan, filled by hand or built from the fixture's folders, is compared with the rows in db and
 * rendered as counts, sources and capacity advice. The tests pin either the exact text or single
 * members read back through the JSON parser. Stored people, punches, events and devices must be
 * inserted first, because they decide what counts as new or existing.
 */
#include "legacy_migration/legacy_preview.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "db/settings.h"
#include "event/access_events.h"
#include "http/answers.h"
#include "legacy_migration/legacy_plan.h"
#include "legacy_migration/migration_fixture.h"
#include "support/db_dump.h"

namespace {

namespace json = base::json;
using legacy_migration::LegacyImportPlan;

class LegacyPreview : public migration_test::Installation {
 protected:
  // Renders the plan with an empty scan request and parses the text again. A failure of either
  // step is recorded and gives an empty value, so callers can look up members without a further
  // check.
  json::Value document(const LegacyImportPlan& plan) {
    auto doc = legacy_migration::preview_document(db, plan, {}, false);
    EXPECT_TRUE(doc) << doc.error().text;
    auto parsed = json::parse(doc ? http::document_text(*doc) : "");
    EXPECT_TRUE(parsed) << (doc ? http::document_text(*doc) : "");
    return parsed ? *parsed : json::Value();
  }
  // The capacity advice of a plan fitted from the people table.
  std::string capacity(const std::string& people) {
    LegacyImportPlan p;
    p.people_text = people;
    // The advice is computed after fitting, as the fitted people text is what would be imported.
    legacy_migration::fit_plan_to_register(db, p, false);
    const json::Value doc = document(p);
    const json::Value* c = doc.find("capacity");
    // A missing member gives a text of its own, because null is a valid answer meaning that no
    // advice is needed.
    return c ? json::dump(*c) : "<missing>";
  }
};

TEST_F(LegacyPreview, DocumentOfASmallPlan) {
  // Address and node match the plan's first controller, which is why that one is reported with
  // exists true.
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.5:1621@5','10.0.0.5:1621',5,'a')"));
  LegacyImportPlan p;
  p.fingerprint = std::string(64, 'a');
  p.client_dir = "C:\\701Client";
  p.server_dir = "C:\\701Server";
  // Out of order and with a repeat on purpose: the document lists two sorted days, and dut_count
  // is 2, not 3.
  p.days = {"2024-01-06", "2024-01-05", "2024-01-06"};
  p.time_zones = {{.number = 5, .periods = {{{480, 1020}}}, .link = 0, .level = 2, .holiday_pass = true}};
  p.holidays = {{1, 1}};
  p.special_holidays = {{10, 10}};
  p.message_records = 3;
  p.other_files = {"701Client\\Default.acc"};
  p.skipped = {"略過\"一\""};
  p.controllers = {{"10.0.0.5:1621", "5-前門", 0, 5}};
  // Without an address the controller cannot match a stored device; it is listed after the bound
  // ones and carries the extra unbound member.
  p.unbound_controllers = {{"", "7-701 卡機", 1, 7}};
  legacy_migration::LegacyScanRequest r;
  r.date_from = legacy_migration::read_scan_day("2024-01-01");
  auto doc = legacy_migration::preview_document(db, p, r, false);
  ASSERT_TRUE(doc) << doc.error().text;
  // The whole text is compared, so member order, the escaping of backslashes and quotes, and the
  // empty date_to of an open range are pinned too.
  EXPECT_EQ(http::document_text(*doc),
            "{\"ok\":true,\"users\":{\"ok\":true,\"total\":0,\"create\":0,\"update\":0,\"skip\":0,\"rows\":[]},"
            "\"punches\":{\"ok\":true,\"total_unique\":0,\"new\":0,\"existing\":0,\"unknown_users\":0,\"days\":[]},"
            "\"fingerprint\":\"" + std::string(64, 'a') + "\",\"sources\":{\"client_dir\":\"C:\\\\701Client\","
            "\"server_dir\":\"C:\\\\701Server\",\"date_from\":\"2024-01-01\",\"date_to\":\"\",\"user_file\":\"Default.usr\","
            "\"dut_count\":2,\"days\":[\"2024-01-05\",\"2024-01-06\"],\"time_zones\":[{\"idx\":5,\"name\":\"701 時段 05\","
            "\"holiday_pass\":true,\"link\":0,\"level\":2,\"days\":[[480,1020],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]}],"
            "\"time_zone_count\":1,\"holidays\":[{\"month\":1,\"day\":1}],\"holiday_count\":1,"
            "\"special_holidays\":[{\"month\":10,\"day\":10}],\"special_holiday_count\":1,\"message_records\":3,"
            "\"event_count\":0,\"event_new\":0,\"event_existing\":0,\"other_count\":1,"
            "\"other_files\":[\"701Client\\\\Default.acc\"],\"empty_settings\":[],\"skipped\":[\"略過\\\"一\\\"\"],"
            "\"adjusted\":[],\"controllers\":[{\"address\":\"10.0.0.5:1621\",\"area\":0,\"exists\":true,\"name\":\"5-前門\","
            "\"node\":5},{\"address\":\"\",\"area\":1,\"exists\":false,\"name\":\"7-701 卡機\",\"node\":7,\"unbound\":true}]},"
            "\"capacity\":null}");
}

TEST_F(LegacyPreview, CapacityAdvice) {
  ASSERT_TRUE(::db::upsert_app_setting(db, "user_capacity", "1023"));
  // 1200 is above the current 1023, so 5000 is suggested. The row with position x has no number
  // and does not affect the maximum.
  EXPECT_EQ(capacity("user_no,name\r\n1200,甲\r\nx,乙\r\n"),
            R"({"current":1023,"h_devices":false,"max_user_no":1200,"suggest":5000})");
  // The position column is also found under its Chinese heading and in second place. For 20000 the
  // need is still reported, but with no size to suggest.
  EXPECT_EQ(capacity("name,用戶位置\r\n甲,20000\r\n"),
            R"({"current":1023,"h_devices":false,"max_user_no":20000,"suggest":null})");
  // 1023 equals the capacity and still fits, so there is no advice.
  EXPECT_EQ(capacity("user_no,name\r\n1023,甲\r\n"), "null");
  EXPECT_EQ(capacity(""), "null");
  EXPECT_EQ(capacity("name\r\n甲\r\n"), "null");
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('k@1','k',1,'H1','H')"));
  ASSERT_TRUE(::db::upsert_app_setting(db, "user_capacity", "16000"));
  // With a model H device configured, the stored 16000 is not what current reports: it stays 1023,
  // and no larger size is suggested.
  EXPECT_EQ(capacity("user_no,name\r\n1200,甲\r\n"),
            R"({"current":1023,"h_devices":true,"max_user_no":1200,"suggest":null})");
}

TEST_F(LegacyPreview, PunchesCoveredByNewEventsOrStoredCountAsExisting) {
  person(7, "甲");
  ASSERT_TRUE(db.run("INSERT INTO punches(user_no,date,time,source) VALUES(7,'2024-01-05','07:00','x')"));
  LegacyImportPlan p;
  p.punch_text =
      "date,user_no,time\r\n2024-01-05,12,08:03\r\n2024-01-05,7,07:00\r\n2024-01-06,7,09:00\r\n2024-01-06,90,09:00\r\n"
      "2024-01-06,90,10:00\r\n";
  // #12 at 08:03 is a new function-11 event; the stored one at 09:30 is not new.
  const auto e = legacy::decode_history_records(legacy_test::history_record(migration_test::history(11, 12, 8, 3)) +
                                                    legacy_test::history_record(migration_test::history(11, 7, 9, 30)),
                                                "x", p.skipped, p.event_receipt_times);
  p.events = e;
  ASSERT_TRUE(event::store_access_event(db, e[1], std::nullopt, "701Server.msg"));
  auto text = legacy_migration::preview_document(db, p, {}, false);
  ASSERT_TRUE(text);
  // On 5 January one punch is covered by the new event and the other is already stored, so both
  // count as existing. The three punches of 6 January match nothing and are new.
  EXPECT_NE(http::document_text(*text).find(R"("punches":{"ok":true,"total_unique":5,"new":3,"existing":2,"unknown_users":2,)"
                       R"("days":[{"date":"2024-01-05","new":0,"existing":2},{"date":"2024-01-06","new":3,"existing":0}]})"),
            std::string::npos)
      << http::document_text(*text);
  const json::Value doc = document(p);
  const json::Value* sources = doc.find("sources");
  ASSERT_TRUE(sources);
  EXPECT_EQ(json::dump(*sources->find("event_new")), "1");
  EXPECT_EQ(json::dump(*sources->find("event_existing")), "1");
}

TEST_F(LegacyPreview, FolderPreviewParts) {
  // Empty texts are valid input and give zero counts; this form of the preview has no sources or
  // capacity member.
  EXPECT_EQ(http::document_text(legacy_migration::legacy_folder_preview(db, "", "", false)),
            "{\"ok\":true,\"users\":{\"ok\":true,\"total\":0,\"create\":0,\"update\":0,\"skip\":0,\"rows\":[]},"
            "\"punches\":{\"ok\":true,\"total_unique\":0,\"new\":0,\"existing\":0,\"unknown_users\":0,\"days\":[]}}");
  // Position 99999 is refused. The answer is still a document, with ok false, the reason under
  // users and an outcome that marks the action as not completed.
  const base::Document refused = legacy_migration::legacy_folder_preview(db, "user_no,name\r\n99999,甲\r\n", "", false);
  EXPECT_EQ(refused.outcome, base::AuditOutcome::not_completed);
  auto doc = json::parse(http::document_text(refused));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->find("ok")->boolean);
  // Rows are counted with the heading as row 1, so the first person is row 2.
  EXPECT_TRUE(base::json_text_member(*doc->find("users"), "msg").starts_with("第 2 列："));
  // A position the table imports is no unknown user.
  doc = json::parse(http::document_text(legacy_migration::legacy_folder_preview(
      db, "user_no,name\r\n8,乙\r\n", "date,user_no,time\r\n2024-01-05,8,08:00\r\n2024-01-05,9,08:00\r\n", false)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::dump(*doc->find("punches")->find("unknown_users")), "1");
}

TEST_F(LegacyPreview, InstallPreviewOfTheFixtureIsRepeatable) {
  // This stored card clashes with one in the fixture's files, so the preview also goes through the
  // adjustment of conflicting values.
  person(50, "張五十", "", 65538);
  const std::string before = testing_support::dump_database(db);
  auto first = legacy_migration::legacy_install_preview(db, request(), false, reader());
  ASSERT_TRUE(first) << first.error().text;
  auto second = legacy_migration::legacy_install_preview(db, request(), false, reader());
  // Equal text, fingerprint included, for unchanged folders and register is what lets a later step
  // compare against a preview.
  EXPECT_EQ(http::document_text(*first), http::document_text(*second));
  auto doc = json::parse(http::document_text(*first));
  ASSERT_TRUE(doc);
  const json::Value& controllers = *doc->find("sources")->find("controllers");
  ASSERT_EQ(controllers.array.size(), 3u);
  EXPECT_EQ(json::dump(controllers.array.back()),
            R"({"address":"","area":1,"exists":false,"name":"7-701 卡機","node":7,"unbound":true})");
  // The dump taken before both previews must still match: a preview may read the register but not
  // write to it.
  EXPECT_EQ(testing_support::dump_database(db), before);
}

}  // namespace
