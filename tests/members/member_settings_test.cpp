// The member settings document: defaults for anything unreadable, the normal form, every
// refusal in its order, the door-group rule, and the plan lookups that issuing relies on.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "jobs/jobs_fixture.h"
#include "members/member_settings.h"
#include "members/validity.h"

namespace {

namespace json = base::json;

// Bad JSON throws, so a slip in a test document fails the test with the parser's message and can't
// pass for a refusal.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

const std::string kTerms = R"("terms":{"member":"會員","plan":"方案","join":"入會","expire":"到期"})";

// Both arguments are spliced in as raw JSON. `rest` stands between two commas, so it must hold at
// least one member and bring no outer comma; `plans` may be any value, which lets a case pass "{}"
// where a list is expected.
std::string doc(const std::string& plans, const std::string& rest = R"("recycle_days":7,"anonymize_days":90)") {
  return "{" + kTerms + "," + rest + R"(,"plans":)" + plans + "}";
}

// An accepted document gives a marker text, so a case that wrongly passes shows up as an ordinary
// mismatch.
std::string refusal(db::Db& db, const std::string& text) {
  auto r = members::normalize_member_settings(db, parse(text));
  return r ? std::string("<accepted>") : r.error().text;
}

TEST(MemberSettings, UnreadableStoredDocumentsGiveTheDefaults) {
  jobs_test::Site site;
  const std::string defaults = json::dump(members::default_member_settings());
  // In turn: no text, JSON of the wrong type, text cut off inside a string, and an object that
  // parses but lacks the terms and has no plans. The last shows that loading checks content as
  // well as syntax.
  for (const std::string stored : {"", "[]", R"({"terms":{"member":"會)", R"({"plans":[]})"}) {
    ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, stored));
    EXPECT_EQ(json::dump(members::load_member_settings(site.db)), defaults) << stored;
  }
  const json::Value d = members::default_member_settings();
  EXPECT_EQ(d.find("recycle_days")->as_int64(), 7);
  EXPECT_EQ(d.find("anonymize_days")->as_int64(), 90);
  EXPECT_EQ(d.find("plans")->array.size(), 6u);
}

TEST(MemberSettings, RefusalsInTheirOrder) {
  jobs_test::Site site;
  const std::string ok_plan = R"({"id":"a","name":"甲","days":1,"zone":0})";
  const std::string term_text = "會員的稱呼要 1～8 個字，且不能有 < > \" \\";
  struct Case {
    std::string text, want;
  };
  // The first rows lack plans and day counts yet get the terms refusal, so terms are checked
  // first. Texts are trimmed before they are judged: " a " repeats "a", a label of three spaces
  // counts as empty, and " 甲 " is quoted as 甲. Values just past a limit, such as 366, 29, 3651 and
  // 73, are refused, and so is the fraction 1.5. A missing zone is refused, while the valid plan
  // can leave out hours and group_id.
  const Case cases[] = {
      {R"({"recycle_days":7})", term_text},
      {R"({"terms":{"member":"九個字九個字九個字","plan":"a","join":"b","expire":"c"}})", term_text},
      {R"({"terms":{"member":"a<b","plan":"a","join":"b","expire":"c"}})", term_text},
      {R"({"terms":{"member":"會員","plan":"   ","join":"b","expire":"c"}})", "方案的稱呼要 1～8 個字，且不能有 < > \" \\"},
      {doc("[" + ok_plan + "]", R"("recycle_days":366,"anonymize_days":90)"), "可回收天數要在 0～365 天"},
      {doc("[" + ok_plan + "]", R"("recycle_days":1.5,"anonymize_days":90)"), "可回收天數要在 0～365 天"},
      {doc("[" + ok_plan + "]", R"("recycle_days":0,"anonymize_days":29)"),
       "個資保留天數要在 30～3650 天，或 0（不自動匿名化）"},
      {doc("[" + ok_plan + "]", R"("recycle_days":0,"anonymize_days":3651)"),
       "個資保留天數要在 30～3650 天，或 0（不自動匿名化）"},
      {doc("{}"), "方案範本格式不對"},
      {doc("[]"), "方案範本要 1～20 個"},
      {doc(R"([{"id":"a b","name":"甲","days":1,"zone":0}])"), "方案代碼要 1～16 個英數字且不能重複"},
      {doc(R"([{"id":"甲","name":"甲","days":1,"zone":0}])"), "方案代碼要 1～16 個英數字且不能重複"},
      {doc(R"([{"id":"a.b","name":"甲","days":1,"zone":0}])"), "方案代碼要 1～16 個英數字且不能重複"},
      {doc(R"([{"id":"abcdefghijklmnopq","name":"甲","days":1,"zone":0}])"), "方案代碼要 1～16 個英數字且不能重複"},
      {doc("[" + ok_plan + R"(,{"id":" a ","name":"乙","days":1,"zone":0}])"), "方案代碼要 1～16 個英數字且不能重複"},
      {doc(R"([{"id":"a","name":"甲","days":0,"zone":0}])"), "「甲」的天數要在 1～3660"},
      {doc(R"([{"id":"a","name":" 甲 ","days":1,"hours":73,"zone":0}])"), "「甲」的小時要在 0～72（0＝用天數）"},
      {doc(R"([{"id":"a","name":"甲","days":1,"hours":-1,"zone":0}])"), "「甲」的小時要在 0～72（0＝用天數）"},
      {doc(R"([{"id":"a","name":"甲","days":1,"group_id":999,"zone":0}])"), "「甲」的門組已不存在，請重選"},
      {doc(R"([{"id":"a","name":"甲","days":1}])"), "「甲」的時段無效"},
      {doc(R"([{"id":"a","name":"甲","days":1,"zone":64}])"), "「甲」的時段無效"},
      {doc(R"([{"id":"a","name":"甲","days":1,"zone":0,"antipassback":true}])"),
       "「甲」不能勾一進一出：這個功能還沒在卡機上驗證過"},
      {doc(R"([{"id":"a","name":"甲","days":1,"zone":0,"active":false}])"), "至少要有一個啟用中的方案"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(site.db, c.text), c.want) << c.text;

  // Twenty-one plans with distinct ids p0 to p20, each valid alone, so the count is the one rule
  // broken.
  std::string many = "[";
  for (int i = 0; i < 21; ++i) many += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) +
                                       R"(","name":"甲","days":1,"zone":0})";
  EXPECT_EQ(refusal(site.db, doc(many + "]")), "方案範本要 1～20 個");
}

TEST(MemberSettings, NormalFormFillsDefaultsAndDropsUnknownKeys) {
  jobs_test::Site site;
  // The member label has exactly 8 characters but 24 bytes in UTF-8, so the limit counts
  // characters. 72 hours is also the highest value allowed, and 0 is accepted for both day counts.
  // share_link holds a text instead of a boolean and comes out as true.
  const std::string text = R"({"terms":{"member":"八個字八個字八個","plan":" 方案 ","join":"入會","expire":"到期","x":1},)"
                           R"("recycle_days":0,"anonymize_days":0,"share_link":"no","extra":true,)"
                           R"("plans":[{"id":" a-B_9 ","name":"甲","days":1,"hours":72,"zone":3,"note":"x"}]})";
  auto r = members::normalize_member_settings(site.db, parse(text));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(json::dump(*r),
            R"({"anonymize_days":0,"plans":[{"active":true,"antipassback":false,"days":1,"group_id":0,"hours":72,)"
            R"("id":"a-B_9","name":"甲","zone":3}],"recycle_days":0,"share_link":true,)"
            R"("terms":{"expire":"到期","join":"入會","member":"八個字八個字八個","plan":"方案"}})");
}

TEST(MemberSettings, ADeletedDoorGroupSwitchesThePlanOffButKeepsTheDocument) {
  jobs_test::Site site;
  site.run("INSERT INTO access_groups(id,name) VALUES(40,'大廳')");
  const std::string text = doc(R"([{"id":"a","name":"甲","days":1,"zone":0,"group_id":40},)"
                               R"({"id":"b","name":"乙","days":2,"zone":0}])",
                               R"("recycle_days":3,"anonymize_days":45)");
  auto saved = members::normalize_member_settings(site.db, parse(text));
  ASSERT_TRUE(saved) << saved.error().text;
  ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, json::dump(*saved)));
  // The group must exist while the document is saved and vanish afterwards, since saving refuses
  // an unknown group.
  site.run("DELETE FROM access_groups WHERE id=40");

  const json::Value loaded = members::load_member_settings(site.db);
  // 3 and 45 differ from the defaults 7 and 90, so they prove that the stored document was read
  // and not replaced by the fallback.
  EXPECT_EQ(loaded.find("recycle_days")->as_int64(), 3);
  EXPECT_EQ(loaded.find("anonymize_days")->as_int64(), 45);
  EXPECT_FALSE(loaded.find("plans")->array[0].find("active")->boolean);
  EXPECT_EQ(members::resolve_member_plan(site.db, "a").error().text, "找不到這個方案，或方案已停用");
  EXPECT_TRUE(members::resolve_member_plan(site.db, "b"));
  // Loading tolerates the missing group by switching the plan off, but saving the same text again
  // is refused.
  EXPECT_EQ(refusal(site.db, text), "「甲」的門組已不存在，請重選");
}

TEST(MemberSettings, PlanLookupsAndTerms) {
  jobs_test::Site site;
  auto saved = members::normalize_member_settings(site.db, parse(doc(R"([{"id":"a","name":"甲","days":1,"zone":0}])")));
  ASSERT_TRUE(saved);
  // Normalizing only returns the document, so until the upsert below the terms are still the
  // defaults.
  EXPECT_EQ(json::dump(members::member_terms(site.db)), R"({"expire":"到期日","join":"入會日","member":"會員","plan":"會員方案"})");
  ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, json::dump(*saved)));
  EXPECT_EQ(json::dump(members::member_terms(site.db)), R"({"expire":"到期","join":"入會","member":"會員","plan":"方案"})");
  EXPECT_EQ(members::resolve_member_plan(site.db, "month").error().text, "找不到這個方案，或方案已停用");
  // An empty text brings back the default plans, and the lookups below use ids from that list.
  ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, ""));
  EXPECT_EQ(members::plan_hours(site.db, "3h"), 3);  // inactive by default, still read
  EXPECT_EQ(members::plan_hours(site.db, "nope"), 0);
  // An inactive plan gets the same refusal as the unknown id above.
  EXPECT_EQ(members::resolve_member_plan(site.db, "1h").error().text, "找不到這個方案，或方案已停用");
  auto month = members::resolve_member_plan(site.db, "month");
  ASSERT_TRUE(month) << month.error().text;
  EXPECT_EQ(month->name, "月會員");
  EXPECT_EQ(month->days, 30);
  // The built-in group is found by its marker, so the test doesn't depend on its row id.
  EXPECT_EQ(month->group_id, site.count("SELECT id FROM access_groups WHERE builtin='all'"));
}

}  // namespace
