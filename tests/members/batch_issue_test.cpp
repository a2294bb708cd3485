// Batch issue: how the pasted text is read into rows, the row checks, the whole-text refusals,
// and the apply that creates every member and sends them in one apply job.
#include <gtest/gtest.h>

#include "base/json.h"
#include "devices/user_capacity.h"
#include "jobs/jobs_fixture.h"
#include "members/batch_issue.h"
#include "platform/clock.h"

namespace {

namespace json = base::json;

// Runs preview and apply on a fresh site database with the clock held at a late evening hour,
// because default start dates, hour passes and "already over" checks depend on the present time.
class BatchIssue : public ::testing::Test {
 public:
  jobs_test::Site site;
  members::Actor actor{1, "admin"};
  void SetUp() override {
    // At 22:30 a 3h pass crosses midnight and ends at 01:30 on the 11th, while 20:00 the same day
    // is already past.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 22, 30, 0}); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  json::Value preview(const std::string& text) {
    auto v = members::preview_member_batch(site.db, text);
    // Helpers that return a value cannot use ASSERT, so an unexpected refusal is thrown and fails
    // the test with its text.
    if (!v) throw std::runtime_error(v.error().text);
    return v->body;
  }
  std::string refusal(const std::string& text) {
    auto v = members::preview_member_batch(site.db, text);
    return v ? "<accepted>" : v.error().text;
  }
  // "line name phone plan start until error" of each row.
  std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    // The answer is kept in a local because the loop walks a reference into it.
    const json::Value answer = preview(text);
    for (const json::Value& r : answer.find("rows")->array)
      out.push_back(std::to_string(*r.find("line")->as_int64()) + " " + r.find("name")->text + " " +
                    r.find("phone")->text + " " + r.find("plan")->text + " " + r.find("start")->text + " " +
                    r.find("until")->text + " " + r.find("error")->text);
    return out;
  }
};

TEST_F(BatchIssue, ReadsLinesFieldsAndEnds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rows("\xEF\xBB\xBF姓名,電話,方案\r\n王小明,0912,month\r\n"), V{"2 王小明 0912 月會員 2026-03-10 2026-04-08 "});
  // The separator is chosen line by line: with tabs, "09,12" stays one field, and in the comma
  // line the quotes protect the comma.
  EXPECT_EQ(rows("甲\t09,12\t月會員\n\"乙, 丙\",,month,2026/03/12,2026/03/20"),
            (V{"1 甲 09,12 月會員 2026-03-10 2026-04-08 ", "2 乙, 丙  月會員 2026-03-12 2026-03-20 "}));
  // An end may be hours, a date with time, or a date. "12-01" has no year, so it is refused and
  // the row shows the plan's own end.
  EXPECT_EQ(rows("a,,day,,3h\nb,,day,,2026-12-01 21:30\nc,,day,,12-01"),
            (V{"1 a  單次（當天） 2026-03-10 2026-03-11 01:30 ", "2 b  單次（當天） 2026-03-10 2026-12-01 21:30 ",
               "3 c  單次（當天） 2026-03-10 2026-03-10 到期欄要填日期、日期＋時刻（2026-12-01 21:30）或小時（3h）"}));
  // Blank lines are skipped but counted. A header below them is no longer the first line, so it is
  // read as a person.
  EXPECT_EQ(rows("\n\n姓名,電話,方案\n"),
            V{"3 姓名 電話  2026-03-10 2026-03-10 找不到方案「方案」（要和會員設定裡啟用中的方案名稱一樣）"});
  // A refused date is not shown back: row 1 shows today as its end, and row 4 shows today as its
  // start with the month counted from there.
  EXPECT_EQ(rows("a,,month,2026-03-12,2026-03-11\nb,,month,,2026-03-10 20:00\nc,,3h\nd,,month,2026-03-09"),
            (V{"1 a  月會員 2026-03-12 2026-03-10 到期日不能早於開始日",
               "2 b  月會員 2026-03-10 2026-03-10 結束時間要晚於現在",
               "3 c   2026-03-10 2026-03-10 找不到方案「3h」（要和會員設定裡啟用中的方案名稱一樣）",
               "4 d  月會員 2026-03-10 2026-04-08 開始日不能早於今天"}));
}

TEST_F(BatchIssue, WholeTextRefusals) {
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += "p" + std::to_string(i) + ",,day\n";
  EXPECT_EQ(*preview(five_hundred).find("good")->as_int64(), 500);
  // The text ends in a newline, so "last" becomes row 501.
  EXPECT_EQ(refusal(five_hundred + "last,,day"), "一次最多 500 位；請分批");
  EXPECT_EQ(refusal("\n \n\t\n"), "沒有讀到任何資料列");

  // The first of two equal names stays good; just the repeat carries the error.
  const json::Value dup = preview("王,,day\n王,,day");
  EXPECT_EQ(dup.find("rows")->array[1].find("error")->text, "檔案裡有同名的人，請確認是不是重複");
  EXPECT_EQ(*dup.find("bad")->as_int64(), 1);
  site.add_person(9, 99);
  // Free places are counted against all users, so person 9, who is no member, takes one too.
  EXPECT_EQ(*preview("a,,day").find("free")->as_int64(),
            std::int64_t{devices::effective_user_capacity(site.db)} - site.count("SELECT COUNT(*) FROM users"));
  // One bad row stops the batch before anything is created, so the good first row leaves no member
  // either.
  auto applied = members::apply_member_batch(site.db, actor, "王,,day\n王,,day");
  EXPECT_EQ(applied.error().text, "有 1 列有問題；請先修正檔案再發行（整批未建立）");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE person_kind='member'"), 0);
}

TEST_F(BatchIssue, ApplyCreatesEveryRowAndOneJob) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string key = site.add_device(line.tcp_endpoint(), 1);
  site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key);
  // The person register refuses a phone its profile cannot hold: that row fails, the rest go on.
  site.run("CREATE TRIGGER refuse BEFORE INSERT ON legacy_user_profiles WHEN NEW.phone='bad' "
           "BEGIN SELECT RAISE(ABORT,'電話不收'); END");
  // "bad" passes the row checks and fails at the insert. At that stage a failure costs its own row
  // alone, unlike an error found by the checks, which refuses the batch.
  auto v = members::apply_member_batch(site.db, actor, "甲,,month\n乙,bad,day\n丙,,day,,3h");
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(*v->body.find("created")->as_int64(), 2);
  EXPECT_EQ(*v->body.find("failed")->as_int64(), 1);
  EXPECT_TRUE(v->body.find("job")->as_int64());
  EXPECT_EQ(v->body.find("msg")->text, "已建立 2 位，1 位失敗；已排入 1 台");
  const json::Array& r = v->body.find("rows")->array;
  EXPECT_TRUE(r[0].find("result")->text.starts_with("#"));
  EXPECT_TRUE(r[1].find("result")->text.starts_with("失敗：")) << r[1].find("result")->text;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_jobs"), 1);
  // The 3h pass is stored with its exact end, past midnight.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_profiles WHERE valid_until='2026-03-11 01:30:00'"), 1);
  EXPECT_EQ(site.text("SELECT target||'|'||outcome FROM auth_audit WHERE action='member_batch_issue'"), "2 位|failed 1");

  site.run("UPDATE configured_devices SET apply_target=0");
  // With no device ticked the member is still created; job is null and queued is 0.
  auto unticked = members::apply_member_batch(site.db, actor, "丁,,day");
  ASSERT_TRUE(unticked) << unticked.error().text;
  EXPECT_TRUE(unticked->body.find("job")->is_null());
  EXPECT_EQ(*unticked->body.find("queued")->as_int64(), 0);
  EXPECT_EQ(unticked->body.find("msg")->text, "已建立 1 位；尚未寫入卡機（沒有勾選要套用的卡機）");
}

}  // namespace
