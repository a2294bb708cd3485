// Selecting the punches of a range: card-machine events, phone punches and approved corrections,
// with the register texts of the person who held the position at the time.
#include "punch_export/punch_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/parse.h"
#include "punch_export/list_ops.h"
#include "punch_export/punch_db.h"

namespace {

using namespace punch_export;
using punch_export_test::Ev;

base::Date day(const char* text) { return *base::parse_iso_date(text); }

class PunchQuery : public punch_export_test::PunchDb {
 protected:
  std::vector<ExportPunch> query(const char* from, const char* to, const ExportSettings& s = factory_export_settings()) {
    auto r = query_export_punches(db, s, day(from), day(to));
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : std::vector<ExportPunch>{};
  }
};

TEST_F(PunchQuery, RangeOfOneTo367Days) {
  const ExportSettings s = factory_export_settings();
  EXPECT_TRUE(query_export_punches(db, s, day("2026-01-15"), day("2026-01-15")));
  EXPECT_TRUE(query_export_punches(db, s, day("2024-01-01"), day("2025-01-01")));  // 366 days after
  for (auto [from, to] : {std::pair{"2024-01-01", "2025-01-02"}, std::pair{"2026-01-15", "2026-01-14"}}) {
    auto r = query_export_punches(db, s, day(from), day(to));
    ASSERT_FALSE(r) << from << " " << to;
    EXPECT_EQ(r.error().text, "日期範圍要在 1～367 天內，且終止日不能早於啟始日");
  }
}

TEST_F(PunchQuery, CardMachineEventsWithTheirSnapshotsAndKinds) {
  add_person(1, "王小明", "A001", 1223629);
  add_profile(1, "A123456789", "研發部", "一課", "台北市", "ABC-1234", "日班");
  add_event({.event_time = "2026-01-15 23:59:50", .created_at = "2026-01-16 00:00:05",
                               .name = "王小明", .direction = "out"});
  add_event({.event_time = "2026-01-15 08:00:00", .created_at = std::nullopt, .card_tag = 1223629,
             .door_name = "正門", .emp_id = "S001", .dept = "快照部", .direction = "OUT"});
  add_event({.event_time = "2026-01-15 09:00:00", .func_code = 12, .event_name = "遠端開門"});
  add_event({.event_time = "2026-01-15 09:01:00", .func_code = 49, .event_name = "節電器｜啟動"});
  add_event({.event_time = "2026-01-15 09:02:00", .func_code = 49, .event_name = "節電器｜關閉"});
  add_event({.event_time = "2026-01-15 09:03:00", .func_code = 59, .event_name = "拒絕｜門開啟時禁止刷卡",
             .user_no = 65535, .card_tag = 0, .direction = "in"});
  add_event({.event_time = "2026-01-15 09:04:00", .node = 1, .node_snapshot = 12000, .source_device = std::nullopt,
             .device_name = ""});
  add_event({.event_time = "2026-01-16 07:00:00"});
  add_event({.event_time = "2026-01-14 23:59:59"});
  add_event({.event_time = "2026-01-17 00:00:00"});

  const auto punches = query("2026-01-15", "2026-01-16");
  ASSERT_EQ(punches.size(), 7u);
  // Within a day in the order stored, whatever the time.
  EXPECT_EQ(punches[0].at, *parse_punch_datetime("2026-01-15 23:59:50"));
  EXPECT_EQ(punches[0].received_date, day("2026-01-16"));
  EXPECT_EQ(punches[0].kind, PunchKind::out);
  EXPECT_TRUE(punches[0].direction_known);
  EXPECT_EQ(punches[0].emp_id, "A001");  // no snapshot: the register's
  EXPECT_EQ(punches[0].name, "王小明");
  EXPECT_EQ(punches[0].national_id, "A123456789");
  EXPECT_EQ(punches[0].department1, "研發部");
  EXPECT_EQ(punches[0].department2, "一課");
  EXPECT_EQ(punches[0].attendance_group, "日班");
  EXPECT_EQ(punches[0].door_name, "大門");
  EXPECT_EQ(punches[0].source_device, "10.0.0.5:1621@1");
  EXPECT_EQ(punches[0].func_code, 11);
  EXPECT_EQ(punches[0].card, std::nullopt);

  EXPECT_EQ(punches[1].received_date, day("2026-01-15"));  // no stored time: the event's own day
  EXPECT_EQ(punches[1].card, 1223629u);
  EXPECT_EQ(punches[1].door_name, "正門");
  EXPECT_EQ(punches[1].emp_id, "S001");
  EXPECT_EQ(punches[1].name, "");  // names come from the snapshots only
  EXPECT_EQ(punches[1].department1, "快照部");
  EXPECT_EQ(punches[1].kind, PunchKind::in);
  EXPECT_FALSE(punches[1].direction_known);

  EXPECT_EQ(punches[2].kind, PunchKind::saver_start);
  EXPECT_EQ(punches[3].kind, PunchKind::saver_other);
  EXPECT_EQ(punches[4].func_code, 59);
  EXPECT_EQ(punches[4].user_no, 0u);
  EXPECT_EQ(punches[4].card, std::nullopt);
  EXPECT_EQ(punches[4].emp_id, "");
  EXPECT_EQ(punches[5].node, 9999);
  EXPECT_EQ(punches[5].door_name, "");
  EXPECT_EQ(punches[5].source_device, "");
  EXPECT_EQ(punches[6].at.date, day("2026-01-16"));
}

TEST_F(PunchQuery, AFormerOccupantNeverTakesTheNewOnesRegisterAndMembersStayOut) {
  add_person(3, "舊人", "OLD1");
  // Left the position (UTC) well after the event was stored (local), whatever the host's zone.
  const std::int64_t former = retire(3, "2026-01-16 12:00:00");
  add_person(3, "新人", "NEW3");
  add_profile(3, "B222222222", "業務部", "二課", "高雄市");
  add_event({.event_time = "2026-01-15 08:30:00", .created_at = "2026-01-15 08:30:01", .user_no = 3,
             .name = "舊人", .dept = "舊部門"});
  add_event({.event_time = "2026-01-18 08:30:00", .created_at = "2026-01-18 08:30:01", .user_no = 3});
  add_person(8, "會員", "M8", {}, "member");
  add_event({.event_time = "2026-01-15 10:00:00", .user_no = 8});

  const auto punches = query("2026-01-15", "2026-01-18");
  ASSERT_EQ(punches.size(), 2u);
  EXPECT_EQ(punches[0].name, "舊人");
  EXPECT_EQ(punches[0].emp_id, "");
  EXPECT_EQ(punches[0].department1, "舊部門");
  EXPECT_EQ(punches[0].national_id, "");
  EXPECT_EQ(punches[0].address, "");
  EXPECT_EQ(punches[1].emp_id, "NEW3");
  EXPECT_EQ(punches[1].national_id, "B222222222");
  EXPECT_EQ(punches[1].department1, "業務部");

  // The former occupant's approved correction comes without any person text.
  add_correction(3, "2026-01-15", "18:00", "out", "approved", former);
  const auto with_correction = query("2026-01-15", "2026-01-15");
  ASSERT_EQ(with_correction.size(), 2u);
  EXPECT_EQ(with_correction[1].door_name, "補登");
  EXPECT_EQ(with_correction[1].user_no, 3u);
  EXPECT_EQ(with_correction[1].emp_id, "");
  EXPECT_EQ(with_correction[1].name, "");
  EXPECT_EQ(with_correction[1].card, std::nullopt);
}

TEST_F(PunchQuery, PhonePunchesAndApprovedCorrectionsFollowSortedByTimeThenUser) {
  add_person(1, "王小明", "A001", 4294967295);
  add_person(7, "七號", "E007", 77);
  add_person(12, "十二號", "E012", 1);
  add_profile(7, "C333333333", "舊部門");
  assign_department(7, "人資部");
  add_event({.event_time = "2026-01-15 20:00:00"});
  add_phone_punch(12, "2026-01-15", "08:30", "in");
  add_phone_punch(7, "2026-01-15", "08:30", "IN");
  add_phone_punch(1, "2026-01-15", "07:00", "out");
  add_phone_punch(1, "2026-01-15", "bad", "in");
  add_correction(1, "2026-01-15", "07:00", "in", "approved");
  add_correction(1, "2026-01-15", "06:00", "out", "pending");
  add_correction(1, "2026-01-15", "06:30", "out", "rejected");
  ASSERT_TRUE(db.run("INSERT INTO punches(user_no,date,time,source,direction) VALUES(1,'2026-01-15','06:00','live','in')"));

  const auto punches = query("2026-01-15", "2026-01-15");
  ASSERT_EQ(punches.size(), 5u);
  EXPECT_EQ(punches[0].func_code, 11);  // the card machine's first
  EXPECT_EQ(punches[1].door_name, "手機打卡");
  EXPECT_EQ(punches[1].node, 900);
  EXPECT_EQ(punches[1].kind, PunchKind::out);
  EXPECT_EQ(punches[1].card, std::nullopt);  // 4294967295 is no card
  EXPECT_EQ(punches[1].func_code, std::nullopt);
  EXPECT_EQ(punches[1].source_device, "");
  EXPECT_EQ(punches[2].door_name, "補登");  // the same moment: the phone punch first
  EXPECT_EQ(punches[2].node, 901);
  EXPECT_EQ(punches[2].kind, PunchKind::in);
  EXPECT_EQ(punches[3].user_no, 7u);
  EXPECT_EQ(punches[3].at.second, 0);
  EXPECT_FALSE(punches[3].direction_known);
  EXPECT_EQ(punches[3].card, 77u);
  EXPECT_EQ(punches[3].department1, "人資部");
  EXPECT_EQ(punches[3].national_id, "C333333333");
  EXPECT_EQ(punches[4].user_no, 12u);
  EXPECT_EQ(punches[4].card, 1u);

  ExportSettings none = factory_export_settings();
  none.include_mobile = false;
  none.include_corrections = false;
  EXPECT_EQ(query("2026-01-15", "2026-01-15", none).size(), 1u);
  ExportSettings nodes = factory_export_settings();
  nodes.mobile_node = 30, nodes.correction_node = 31;
  EXPECT_EQ(query("2026-01-15", "2026-01-15", nodes)[2].node, 31);

  ASSERT_TRUE(db.exec("DROP TABLE attendance_corrections"));
  EXPECT_EQ(query("2026-01-15", "2026-01-15").size(), 4u);
}

TEST_F(PunchQuery, AFailedReadIsNamed) {
  ASSERT_TRUE(db.exec("DROP TABLE punches"));
  auto r = query_export_punches(db, factory_export_settings(), day("2026-01-15"), day("2026-01-15"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("無法讀取刷卡紀錄：")) << r.error().text;
}

TEST_F(PunchQuery, ListOperations) {
  EXPECT_TRUE(list_export_devices(db).empty());
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('b',?1,2,'後門')", "10.0.0.6:1621"));
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,retired_at) "
                     "VALUES('a','10.0.0.5:1621',1,'大門','2026-01-01 00:00:00')"));
  EXPECT_EQ(base::json::dump(list_export_devices(db)),
            R"([{"key":"a","name":"大門","node":1,"retired_at":"2026-01-01 00:00:00"},)"
            R"({"key":"b","name":"後門","node":2,"retired_at":null}])");
  ASSERT_TRUE(db.exec("DROP TABLE configured_devices"));
  EXPECT_TRUE(list_export_devices(db).empty());

  const std::vector<std::string> texts = {"2024-02-30", "2024-03-01", "x"};
  const auto dates = dates_from_texts(texts);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0], day("2024-03-01"));
  const auto months = month_ranges({{2024, 2}, {2024, 12}, {2024, 13}});
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0], std::pair(day("2024-02-01"), day("2024-02-29")));
  EXPECT_EQ(months[1], std::pair(day("2024-12-01"), day("2024-12-31")));

  ExportPunch with_card, short_card, no_card, other_device;
  with_card.card = 1223629, with_card.func_code = 11, with_card.source_device = "a";
  short_card.card = 5;
  other_device.card = 7777, other_device.func_code = 11, other_device.source_device = "z";
  ExportSettings s = factory_export_settings();
  s.card_format = CardFormat::aba6;
  s.devices = {"a"};
  const std::vector<ExportPunch> punches = {no_card, other_device, short_card, with_card};
  EXPECT_EQ(card_texts_of_punches(punches, s), (std::vector<std::string>{"000005", "223629"}));
  EXPECT_EQ(first_included_punch(punches, s), &punches[0]);
  s.departments = {"研發部"};
  EXPECT_EQ(first_included_punch(punches, s), nullptr);
}

}  // namespace
