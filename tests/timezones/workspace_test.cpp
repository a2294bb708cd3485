// The time-zone workspace: its token, every edit previewed and then applied, named plans, and the
// retirement of removed numbers until the card machines are proven clean of them.
#include "timezones/workspace.h"

#include <gtest/gtest.h>

#include "jobs/apply_model.h"
#include "support/answer_text.h"
#include "timezones/retired_zones.h"
#include "timezones/timezones_fixture.h"
#include "timezones/zone_records.h"
#include "timezones/content_fingerprints.h"

namespace {

namespace json = base::json;
using timezones_test::zone;

// A null list, as find() gives for a member it does not find, becomes an empty vector, so a
// comparison with {} holds for an absent list as well as for an empty one.
std::vector<int> ints(const json::Value* list) {
  std::vector<int> out;
  if (list)
    for (const auto& v : list->array) out.push_back(static_cast<int>(*v.as_int64()));
  return out;
}

json::Value period(int start, int end, bool next = false) {
  return json::Object{{"start", start}, {"end", end}, {"next", next}};
}

// A document with the periods given for Monday (the other days empty).
json::Value document(int root, const std::string& name, json::Array monday) {
  // All seven days must be present, Sunday first, so index 1 is Monday. The `end` of 127 becomes
  // the link of the last zone in the chain, as the save test sees on zone 10 once its document has
  // a single period.
  json::Array days(7, json::Value(json::Array{}));
  days[1] = json::Value(std::move(monday));
  return json::Object{{"root", root}, {"name", name}, {"holiday_pass", false}, {"level", 0}, {"end", 127},
                      {"days", json::Value(std::move(days))}};
}

// A missing or non-integer `selected` gives -1, which is no zone number, so the comparison fails
// with a readable value instead of dereferencing null.
std::int64_t answer_selected(const json::Value& answer) {
  const json::Value* s = answer.find("selected");
  return s ? s->as_int64().value_or(-1) : -1;
}

// The helpers send requests straight to timezone_plan_action on the inherited `db`. Because an
// edit changes the token, they ask for a new one per request rather than keeping one in the
// fixture.
class Workspace : public timezones_test::ZoneDb {
 public:
  std::string token() {
    auto t = timezones::workspace_token(db);
    EXPECT_TRUE(t) << t.error().text;
    return t ? *t : "";
  }
  // The operation with the current token (unless the request carries one).
  base::Outcome<json::Value> edit(json::Object request, db::Db* on = nullptr) {
    // The token is read through `db` even when the edit runs on another connection; both are open
    // on the same file. A token already in the request is kept, which is how the tests send a
    // stale or shared one.
    if (!request.contains("token")) request.emplace("token", token());
    return testing_support::answer_value(
        timezones::timezone_plan_action(on ? *on : db, json::Value(std::move(request))));
  }
  // Previews, then applies the same request; both answers must agree.
  json::Value preview_then_apply(json::Object request) {
    // Preview and apply carry the same token. Had the preview changed anything the token covers,
    // the apply would be refused as stale, so its success checks more than the zone list compared
    // below.
    request.emplace("token", token());
    json::Object preview = request;
    preview.emplace("preview", true);
    const std::string zones_before = *timezones::list_time_zones(db);
    auto previewed =
        testing_support::answer_value(timezones::timezone_plan_action(db, json::Value(std::move(preview))));
    EXPECT_TRUE(previewed) << previewed.error().text;
    EXPECT_EQ(*timezones::list_time_zones(db), zones_before) << "a preview writes nothing";
    auto applied = testing_support::answer_value(timezones::timezone_plan_action(db, json::Value(std::move(request))));
    EXPECT_TRUE(applied) << applied.error().text;
    // Neither answer may be dereferenced after a refusal, so the caller gets a null value and the
    // failures already recorded explain why.
    if (!previewed || !applied) return {};
    // Comparing the dumped text makes every member count, including `changed`, `moved` and
    // `removed`, so what a user is shown before confirming is what the apply reports.
    EXPECT_EQ(json::dump(*previewed), json::dump(*applied));
    return *applied;
  }
  // Goes through edit(), so the request has a current token and the refusal comes from the
  // operation's own checks. An unexpected success returns its whole answer, which then shows up in
  // the failed comparison.
  std::string refusal(json::Object request) {
    auto r = edit(std::move(request));
    return r ? "accepted: " + json::dump(*r) : r.error().text;
  }
  std::string zone_name(int idx) {
    auto t = db.query_text("SELECT name FROM time_zones WHERE idx=?1", idx);
    return t && *t ? **t : "<none>";
  }
  // A missing row reads as 0 through count(). The tests here expect only nonzero links, so an
  // absent zone cannot match by accident.
  std::int64_t zone_link(int idx) { return count("SELECT link FROM time_zones WHERE idx=?1", idx); }
};

TEST_F(Workspace, TokenFollowsEveryPartOfTheWorkspace) {
  store_all({zone(1), zone(2)});
  person(7, 1);
  const std::string first = token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(token(), first);
  // The zones stay as they were; changing one person's second choice is enough to make the token
  // stale. The next statement shows the same for a retired number.
  run("UPDATE user_access SET zone2=2 WHERE user_no=7");
  const std::string second = token();
  EXPECT_NE(second, first);
  run("INSERT INTO timezone_retired(idx,reusable) VALUES(40,0)");
  EXPECT_NE(token(), second);

  EXPECT_EQ(refusal({{"op", "plan_save"}, {"name", "a"}, {"token", "stale"}}),
            "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋");
  // Called directly because edit() would fill in the token. A request without one gets the same
  // refusal as a stale one, although zone 1 exists and could be copied.
  auto no_token = timezones::timezone_plan_action(db, json::Value(json::Object{{"op", "copy"}, {"root", 1}}));
  EXPECT_EQ(no_token ? "accepted" : no_token.error().text, "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋");
  // An `op` that is not text counts as missing, while a text that names no operation gets a
  // refusal of its own.
  EXPECT_EQ(refusal({{"op", 3}}), "缺少操作");
  EXPECT_EQ(refusal({{"op", "rename"}}), "不支援的時段操作");

  // A zone row whose days cannot be read strictly stops every edit with its text.
  run("UPDATE time_zones SET days='1,2,3' WHERE idx=2");
  EXPECT_EQ(timezones::workspace_token(db).error().text, "時段 2 的每日資料不完整");
  // Here the list is long enough, but the blank before the second number is not accepted, so the
  // text changes from incomplete to invalid.
  run("UPDATE time_zones SET days='0, 0,0,0,0,0,0,0,0,0,0,0,0,0' WHERE idx=2");
  EXPECT_EQ(timezones::workspace_token(db).error().text, "時段 2 的每日資料無效");
}

TEST_F(Workspace, Plans) {
  store(zone(1));
  // The name is trimmed before it is checked, so blanks alone count as empty. The same trimming
  // stores " 平日 " as 平日 further down.
  EXPECT_EQ(refusal({{"op", "plan_save"}, {"name", "   "}}), "請填寫方案名稱（最多 60 字）");
  // The expression yields 61 letters, one past the limit; the rename to 60 letters below is
  // accepted, which pins the boundary from both sides.
  EXPECT_EQ(refusal({{"op", "plan_save"}, {"name", std::string(61 * 3, 'x').substr(0, 61)}}), "請填寫方案名稱（最多 60 字）");
  // The three bytes are U+FFFD in UTF-8, the character decoders put in place of bytes they could
  // not read, so such a name is already damaged.
  EXPECT_EQ(refusal({{"op", "plan_save"}, {"name", "a\xEF\xBF\xBD"}}), "方案名稱含有無法辨識的字元，請重新輸入名稱。");
  auto saved = edit({{"op", "plan_save"}, {"name", " 平日 "}});
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(json::dump(*saved), R"({"msg":"方案已更新","ok":true})");
  const std::int64_t id = count("SELECT id FROM timezone_profiles WHERE name='平日'");
  EXPECT_TRUE(edit({{"op", "plan_rename"}, {"id", id}, {"name", std::string(60, 'n')}}));
  EXPECT_EQ(refusal({{"op", "plan_rename"}, {"id", id + 5}, {"name", "b"}}), "方案不存在");
  EXPECT_TRUE(edit({{"op", "plan_save"}, {"name", "b"}}));
  // The duplicate is stopped by the database's own constraint and its message is passed on, so the
  // test looks only for the word UNIQUE.
  EXPECT_NE(refusal({{"op", "plan_rename"}, {"id", id}, {"name", "b"}}).find("UNIQUE"), std::string::npos);

  // Loading needs no token and returns the stored snapshot.
  auto loaded = testing_support::answer_value(
      timezones::timezone_plan_action(db, json::Value(json::Object{{"op", "plan_load"}, {"id", id}})));
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(loaded->find("snapshot")->find("zones")->array.size(), 1u);
  auto missing = timezones::timezone_plan_action(db, json::Value(json::Object{{"op", "plan_load"}, {"id", 999}}));
  EXPECT_EQ(missing ? "found" : missing.error().text, "Query returned no rows");
  auto bad = timezones::timezone_plan_action(db, json::Value(json::Object{{"op", "plan_load"}, {"id", "1"}}));
  EXPECT_EQ(bad ? "found" : bad.error().text, "方案編號無效");
  // Deleting an unknown plan succeeds, unlike renaming one. After the second delete only plan "b"
  // is left, which the final count confirms.
  EXPECT_TRUE(edit({{"op", "plan_delete"}, {"id", 12345}}));
  EXPECT_TRUE(edit({{"op", "plan_delete"}, {"id", id}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_profiles"), 1);
}

TEST_F(Workspace, SaveTakesFreeNumbersAndStoresTheDocument) {
  device("10.0.0.1:1621@1");  // not yet proven to hold any table, so held numbers stay held
  store_all({zone(1), zone(3)});
  // Number 2 is held (reusable 0) and 4 is released (reusable 1). With 1 and 3 in use, the lowest
  // numbers open to the save are therefore 4 and 5.
  run("INSERT INTO timezone_retired(idx,reusable) VALUES(2,0),(4,1)");
  // Three Monday periods need three zones: the root 10 and two more taken from the lowest free
  // numbers. The chain becomes 10 -> 4 -> 5, while `changed` lists the same numbers in ascending
  // order.
  auto answer = preview_then_apply(
      {{"op", "save"},
       {"new", true},
       {"doc", document(10, "三班", {period(60, 120), period(180, 240), period(300, 360)})}});
  EXPECT_EQ(ints(answer.find("changed")), (std::vector<int>{4, 5, 10}));  // 2 is held, 4 is free again
  EXPECT_EQ(answer.find("selected")->as_int64(), 10);
  EXPECT_EQ(zone_link(10), 4);
  EXPECT_EQ(zone_link(4), 5);
  EXPECT_EQ(zone_name(5), "三班 · 3");
  // Taking a released number deletes its retired row; otherwise 4 would be in use and listed as
  // retired at once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired WHERE idx=4"), 0);
  // The slots are stored in chain order with the root first, not sorted, so the sorted form must
  // find no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_editors WHERE root=10 AND slots='[4,5,10]'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_editors WHERE root=10 AND slots='[10,4,5]'"), 1);
  auto state = timezones::load_timezone_state(db);
  ASSERT_EQ(state->editors.size(), 1u);
  EXPECT_EQ(state->editors[0].doc.name, "三班");

  // With `new` the root must be unused. Without it, as in the shrinking save below, the same
  // number means editing the zone that is there.
  EXPECT_EQ(refusal({{"op", "save"}, {"new", true}, {"doc", document(10, "x", {})}}), "指定編號已被使用");
  EXPECT_EQ(refusal({{"op", "save"}, {"doc", document(2, "x", {})}}), "此編號尚待卡機清理，暫不能重用");
  EXPECT_EQ(refusal({{"op", "save"}, {"doc", document(64, "x", {})}}), "主編號需為 1～63");
  EXPECT_EQ(refusal({{"op", "save"}, {"doc", "x"}}), "invalid type: string \"x\", expected a document");
  // Shrinking the document frees the slots nobody chooses; they become held placeholders.
  auto shrunk = preview_then_apply({{"op", "save"}, {"doc", document(10, "一班", {period(60, 120)})}});
  EXPECT_EQ(ints(shrunk.find("removed")), (std::vector<int>{4, 5}));
  EXPECT_EQ(zone_name(4), "已移除・待停用核對");
  // With one period left, zone 10 no longer leads to 4 and takes the document's own `end` as its
  // link.
  EXPECT_EQ(zone_link(10), 127);
}

TEST_F(Workspace, SaveKeepsSlotsPeopleChooseAndIsolatesOtherLinks) {
  // The links run 8 -> 5 -> 6. Person 1 is on 6 and person 2 on 8, so editing 5 could touch both:
  // one through a slot of the old chain, the other through a link into it.
  store_all({zone(5, 6, {60, 120}), zone(6, 127, {180, 240}), zone(8, 5)});
  person(1, 6);
  person(2, 8);
  // Zone 6 is chosen directly: the edited document starts a fresh chain on 5 and leaves 6 alone.
  auto answer = preview_then_apply(
      {{"op", "save"}, {"isolate", true}, {"doc", document(5, "新", {period(600, 700)})}});
  // Isolating copies 5 and 6 to the lowest free numbers, 1 and 2, and turns 8 towards them. Person
  // 2 now follows 8 -> 1 -> 2 and keeps the old hours while 5 gets the new ones.
  EXPECT_EQ(zone_link(8), 1);  // zone 8 keeps the old content through a copy of 5
  EXPECT_EQ(zone_name(1), "時段5・保留原設定");
  EXPECT_EQ(zone_link(1), 2);
  EXPECT_EQ(zone_name(2), "時段6・保留原設定");
  EXPECT_EQ(zone_link(5), 127);
  EXPECT_EQ(zone_name(6), "時段6");
  EXPECT_EQ(ints(answer.find("changed")), (std::vector<int>{1, 2, 5, 8}));
  EXPECT_EQ(ints(answer.find("people")), (std::vector<int>{2}));  // zone 6 itself is unchanged
  // Zone 6 has dropped out of the edited chain but is not retired, because person 1 still chooses
  // it.
  EXPECT_TRUE(ints(answer.find("removed")).empty());
}

TEST_F(Workspace, CopyAZoneOrAWholeChain) {
  store_all({zone(1, 2), zone(2, 127)});
  auto one = preview_then_apply({{"op", "copy"}, {"root", 1}, {"full", false}});
  EXPECT_EQ(answer_selected(one), 3);
  EXPECT_EQ(zone_name(3), "時段1 副本");
  EXPECT_EQ(zone_link(3), 2);  // still links where the original does
  // Number 3 now belongs to the first copy, so the chain goes to 4 and 5. Its first zone links to
  // the copied 5, not back to the original 2, and the copy stands apart from its source.
  auto chain = preview_then_apply({{"op", "copy"}, {"root", 1}, {"full", true}});
  EXPECT_EQ(ints(chain.find("changed")), (std::vector<int>{4, 5}));
  EXPECT_EQ(zone_link(4), 5);
  // 30 is a possible number without a zone; 300 and the text "1" are not numbers a zone can have,
  // so they are refused before any lookup.
  EXPECT_EQ(refusal({{"op", "copy"}, {"root", 30}}), "時段不存在");
  EXPECT_EQ(refusal({{"op", "copy"}, {"root", 300}}), "root 編號無效");
  EXPECT_EQ(refusal({{"op", "copy"}, {"root", "1"}}), "root 編號無效");
}

TEST_F(Workspace, DeleteAUsedZoneMovesItsPeopleAndHoldsTheNumber) {
  // Zone 3 links to 2, which makes it unfit as a replacement until that link is removed. Persons 7
  // and 8 cover the two ways to use a zone, as first and as second choice.
  store_all({zone(1), zone(2), zone(3, 2)});
  person(7, 2);
  person(8, 1, 2);
  device("10.0.0.1:1621@1");
  device("10.0.0.2:1621@1", true);
  // A replacement of 0 says that none is given, which is refused while people use the zone.
  // Leaving the member out, as in the last refusal, is a malformed request instead.
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 2}, {"replacement", 0}}), "這個時段仍被使用，請指定替代時段；不會自動改成 FREE");
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 2}, {"replacement", 2}}), "請指定另一個已存在的替代時段（不可自動改成 FREE）");
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 2}, {"replacement", 9}}), "請指定另一個已存在的替代時段（不可自動改成 FREE）");
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 2}, {"replacement", 3}}), "替代時段仍引用準備刪除的時段，請先調整連結");
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 9}, {"replacement", 1}}), "時段不存在");
  EXPECT_EQ(refusal({{"op", "delete"}, {"root", 2}}), "replacement 編號無效");

  run("UPDATE time_zones SET link=127 WHERE idx=3");
  auto answer = preview_then_apply({{"op", "delete"}, {"root", 2}, {"replacement", 1}});
  EXPECT_EQ(ints(answer.find("moved")), (std::vector<int>{7, 8}));
  EXPECT_EQ(ints(answer.find("removed")), (std::vector<int>{2}));
  EXPECT_EQ(answer.find("selected")->as_int64(), 1);
  EXPECT_EQ(count("SELECT zone FROM user_access WHERE user_no=7"), 1);
  EXPECT_EQ(count("SELECT zone2 FROM user_access WHERE user_no=8"), 1);
  EXPECT_EQ(zone_name(2), "已移除・待停用核對");
  // The row is not deleted: it stays as a placeholder that is closed all week and links nowhere,
  // so the number remains occupied until it is released.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_zones WHERE idx=2 AND days='0,0,0,0,0,0,0,0,0,0,0,0,0,0' AND link=127"), 1);
  EXPECT_EQ(count("SELECT reusable FROM timezone_retired WHERE idx=2"), 0);
  // References only for the live card machine, one per person who chose the number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired_refs WHERE idx=2 AND device_key='10.0.0.1:1621@1'"), 2);
  // The total equals the count for the live machine, so the retired one got no references: two
  // people times one machine is two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired_refs"), 2);
  auto holders = timezones::list_retired_zone_holders(db);
  EXPECT_EQ(*holders, (std::vector<std::int64_t>{7, 8}));
  run("DELETE FROM users WHERE user_no=8");
  EXPECT_EQ(*timezones::list_retired_zone_holders(db), (std::vector<std::int64_t>{7}));

  // The held number is hidden and occupied; once every live card machine holds the current table
  // and the person was written again, it is free and allocated again.
  EXPECT_EQ(timezones::load_timezone_state(db)->zones.size(), 2u);
  // Release needs proof of both kinds first: the machine's applied fingerprint must match the
  // current table, and no reference to the number may remain. The 1 and 0 passed for person 7 are
  // that person's choices after the move.
  auto zones = timezones::load_time_zones(db);
  ASSERT_TRUE(jobs::record_config_applied(db, "10.0.0.1:1621@1", "timezones", timezones::time_zone_fingerprint(*zones)));
  ASSERT_TRUE(timezones::clear_stale_zone_refs(db, 7, "10.0.0.1:1621@1", 1, 0));
  run("DELETE FROM timezone_retired_refs WHERE user_no=8");
  ASSERT_TRUE(timezones::release_retired_time_zones(db));
  // The retired row outlives the release and only its flag changes; it disappears when the next
  // copy takes number 2.
  EXPECT_EQ(count("SELECT reusable FROM timezone_retired WHERE idx=2"), 1);
  EXPECT_TRUE(timezones::list_retired_zone_holders(db)->empty());
  auto copy = preview_then_apply({{"op", "copy"}, {"root", 1}});
  EXPECT_EQ(answer_selected(copy), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired"), 0);
}

TEST_F(Workspace, ReplaceRestoresAPlanWithReplacements) {
  device("10.0.0.1:1621@1");
  store_all({zone(1), zone(4), zone(5)});
  // The snapshots below lack both 4 and 5, so each person needs a replacement: person 3 for the
  // first choice, person 6 for the second.
  person(3, 4);
  person(6, 0, 5);
  auto snapshot = [](std::initializer_list<int> numbers) {
    json::Array zones;
    for (int n : numbers) zones.push_back(timezones::zone_json(zone(static_cast<std::uint8_t>(n)), timezones::MemberOrder::record));
    return json::Value(json::Object{{"zones", json::Value(std::move(zones))}, {"editors", json::Array{}}});
  };
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2})}}), "時段 4 仍被人員引用，請指定替代對應");
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2})}, {"replacements", json::Object{{"4", 256}}}}),
            "number too large to fit in target type");
  // A replacement must be a zone of the snapshot. 0 would lift the restriction and 9 is not in the
  // set, so both are refused alike.
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2})}, {"replacements", json::Object{{"4", 0}}}}),
            "缺少時段的替代對應無效");
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2})}, {"replacements", json::Object{{"4", 9}}}}),
            "缺少時段的替代對應無效");
  // The text "2" does not count as a replacement, so 4 is reported as uncovered although 5 has a
  // valid one.
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2})}, {"replacements", json::Object{{"4", "2"}, {"5", 2}}}}),
            "時段 4 仍被人員引用，請指定替代對應");
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", json::Array{}}}), "invalid length 0, expected a snapshot");

  // The map sends 4 to 2 and 5 to 1, moving persons 3 and 6. `changed` takes in the whole new set
  // as well as the removed numbers, even zone 1, whose content stays the same.
  auto answer = preview_then_apply(
      {{"op", "replace"}, {"snapshot", snapshot({1, 2})}, {"replacements", json::Object{{"4", 2}, {"5", 1}}}});
  EXPECT_EQ(ints(answer.find("changed")), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(ints(answer.find("moved")), (std::vector<int>{3, 6}));
  EXPECT_EQ(ints(answer.find("removed")), (std::vector<int>{4, 5}));
  EXPECT_EQ(answer.find("selected")->as_int64(), 0);
  EXPECT_EQ(count("SELECT zone FROM user_access WHERE user_no=3"), 2);
  EXPECT_EQ(count("SELECT zone2 FROM user_access WHERE user_no=6"), 1);

  // A held number cannot be overwritten until it is free.
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2, 4})}}), "編號 4 尚待卡機清理，不能覆蓋");
  // Sets the flag by hand in place of the machine checks that the deletion test goes through.
  // Number 5 stays held, so the next replacement may bring back 4 but must leave 5 alone.
  run("UPDATE timezone_retired SET reusable=1 WHERE idx=4");
  EXPECT_TRUE(edit({{"op", "replace"}, {"snapshot", snapshot({1, 2, 4})}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired WHERE idx=4"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_retired WHERE idx=5"), 1);
  EXPECT_EQ(refusal({{"op", "replace"}, {"snapshot", snapshot({1, 2, 2})}}), "時段編號需為不重複的 1～63");
}

TEST_F(Workspace, TwoEditsWithOneTokenFromTwoConnections) {
  store(zone(1));
  auto other = schema::open_db(t.path());
  ASSERT_TRUE(other);
  // Read before either edit, so both requests start from the same state. The first, on the other
  // connection, makes the token stale, and the second must notice that change through its own
  // connection.
  const std::string shared = token();
  auto first = edit({{"op", "copy"}, {"root", 1}, {"token", shared}}, &*other);
  ASSERT_TRUE(first) << first.error().text;
  auto second = edit({{"op", "copy"}, {"root", 1}, {"token", shared}});
  EXPECT_EQ(second ? "applied" : second.error().text, "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋");
  // Zone 1 and a single copy: the refused edit left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_zones"), 2);
}

TEST_F(Workspace, WorkspaceAnswer) {
  auto empty = testing_support::answer_value(timezones::timezone_workspace(db));
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(json::dump(*empty->find("plans")), "[]");
  EXPECT_EQ(empty->find("token")->text, token());
  EXPECT_EQ(json::dump(*empty->find("limits")), R"({"E":63,"H":11})");

  store_all({zone(1, 2, {480, 720}), zone(2, 127, {780, 1080}), zone(3)});
  person(9, 3, 1, "王小明");
  // Zone 3 is held although person 9 still has it. The member list reports the choice as stored,
  // while the snapshot leaves the zone out and shows two of the three.
  run("INSERT INTO timezone_retired(idx,reusable) VALUES(3,0),(12,1)");
  ASSERT_TRUE(edit({{"op", "plan_save"}, {"name", "b"}}));
  ASSERT_TRUE(edit({{"op", "plan_save"}, {"name", "a"}}));
  auto w = testing_support::answer_value(timezones::timezone_workspace(db));
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(json::dump(*w->find("members")), R"([{"name":"王小明","user_no":9,"zone":3,"zone2":1}])");
  // Each number maps to whether it may be reused. The keys are text and sorted as such, which puts
  // "12" before "3".
  EXPECT_EQ(json::dump(*w->find("retired")), R"({"12":true,"3":false})");
  // Plans come sorted by name, not by age: "b" was saved first.
  EXPECT_EQ(w->find("plans")->array[0].find("name")->text, "a");
  EXPECT_EQ(w->find("snapshot")->find("zones")->array.size(), 2u);
  EXPECT_EQ(w->find("snapshot")->find("editors")->array.size(), 1u);  // 1 -> 2 joined
  EXPECT_TRUE(w->find("ok")->boolean);
  EXPECT_EQ(w->find("token")->text, token());
}

}  // namespace
