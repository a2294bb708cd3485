// The note on night shifts that end after the attendance day cutoff: which shifts it names and
// the cutoff it offers, one that falls after every such end and before every shift's start.
#include "attendance/roster/cutoff_note.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "attendance/roster/roster_fixture.h"

namespace {

// Times are minutes from midnight. An end smaller than the start lies on the next morning: 1320 to
// 360 is 22:00 to 06:00.
struct Shift {
  const char* name;
  int start, end;
};

class CutoffNote : public attendance_test::RosterDb {
 protected:
  // Adds the shifts to those already stored, so a test that calls it repeatedly must clear the
  // table in between. A null set leaves the note unrestricted. A failed call is reported and
  // returns "(failed)", which no case expects.
  std::string note(const std::vector<Shift>& shifts, const char* cutoff, const std::set<std::int64_t>* only = nullptr) {
    for (const Shift& s : shifts) add_shift(s.name, s.start, s.end);
    auto text = attendance::cutoff_note(db, cutoff, only);
    EXPECT_TRUE(text) << text.error().text;
    return text ? *text : "(failed)";
  }
};

constexpr Shift kNight{"夜班", 22 * 60, 6 * 60};
constexpr Shift kDay{"日班", 8 * 60, 17 * 60};
// Has the cutoff 03:59 written into it, so it fits only notes made for that cutoff. What the note
// advises is appended by each case.
constexpr char kNightNamed[] =
    "班別「夜班」（22:00–06:00）在換日時間 03:59 之後才下班：03:59 以後的下班卡會算到隔天，當天顯示缺下班卡。";

TEST_F(CutoffNote, NamesTheShiftsThatEndAfterTheCutoffAndACutoffThatHoldsThemAll) {
  struct Case {
    const char* what;
    std::vector<Shift> shifts;
    const char* cutoff;
    std::string expected;
  };
  const std::string night = kNightNamed;
  // The expected cutoff lies an hour after the latest end, or halfway to the earliest start when
  // the gap is under two hours: an end at 06:00 and a start at 06:30 give 06:15. A start at or
  // before the latest end leaves no room, and the note says so instead of offering a time. An end
  // exactly at the cutoff still belongs to its day. An unreadable cutoff gives an empty note, not
  // an error.
  const Case cases[] = {
      {"an hour after the latest end, before the day shift's start", {kNight, kDay}, "03:59",
       night + "請把考勤規則的換日時間改為 07:00（晚於最晚的下班時間 06:00，早於最早的上班時間 08:00）。"},
      {"halfway to an early start", {kNight, {"早班", 6 * 60 + 30, 15 * 60}}, "03:59",
       night + "請把考勤規則的換日時間改為 06:15（晚於最晚的下班時間 06:00，早於最早的上班時間 06:30）。"},
      {"no time between the end and a start", {kNight, {"早班", 5 * 60, 13 * 60}}, "03:59",
       night + "最早的上班時間 05:00（「早班」）不晚於最晚的下班時間 06:00，沒有一個換日時間能兩者兼顧；請調整班別時間。"},
      {"every late end named, the latest one counts",
       {kNight, kDay, {"大夜", 23 * 60, 7 * 60 + 30}}, "03:59",
       "班別「夜班」（22:00–06:00）、「大夜」（23:00–07:30）在換日時間 03:59 之後才下班：03:59 以後的下班卡會算到隔天，"
       "當天顯示缺下班卡。請把考勤規則的換日時間改為 07:45（晚於最晚的下班時間 07:30，早於最早的上班時間 08:00）。"},
      {"a stored cutoff without its zero reads as the clock time", {kNight, kDay}, " 3:59",
       night + "請把考勤規則的換日時間改為 07:00（晚於最晚的下班時間 06:00，早於最早的上班時間 08:00）。"},
      {"an end at the cutoff keeps its day", {{"晚班", 20 * 60, 3 * 60 + 59}, kDay}, "03:59", ""},
      {"a cutoff after the end", {kNight, kDay}, "06:30", ""},
      {"a day shift only", {kDay}, "03:59", ""},
      {"a cutoff that is no clock time gives no note", {kNight}, "25:00", ""},
  };
  for (const Case& c : cases) {
    // note() only adds shifts, so those of the previous case would otherwise change both the names
    // and the cutoff offered.
    exec("DELETE FROM attendance_shifts");
    EXPECT_EQ(note(c.shifts, c.cutoff), c.expected) << c.what;
  }
}

// A punch at or before the cutoff belongs to the day before, so a shift that starts before the
// cutoff, or less than 15 minutes after it, loses the in-punch made before its start.
TEST_F(CutoffNote, NamesTheShiftsThatStartBeforeOrJustAfterTheCutoff) {
  struct Case {
    const char* what;
    std::vector<Shift> shifts;
    std::string expected;
  };
  const auto early = [](const char* named) {
    return std::string("班別") + named + "的上班時間在換日時間 03:59 之前或剛過：03:59 以前打的上班卡會算到前一天，當天會少一張上班卡。";
  };
  // At 03:59, a start at 04:00 is one minute after the cutoff and is named, while 04:14 is exactly
  // 15 minutes after it and is not. With no shift ending in the morning, the cutoff offered is
  // 01:00. A shift that ends at 02:00 is not named but moves the offer to 03:00, between that end
  // and the 04:00 start. A start at midnight leaves no earlier time on the same day to offer.
  const Case cases[] = {
      {"a minute after the cutoff", {{"早班", 4 * 60, 12 * 60}, kDay},
       early("「早班」（04:00–12:00）") + "請把考勤規則的換日時間改為 01:00（早於最早的上班時間 04:00）。"},
      {"before the cutoff", {{"凌晨班", 2 * 60, 10 * 60}},
       early("「凌晨班」（02:00–10:00）") + "請把考勤規則的換日時間改為 01:00（早於最早的上班時間 02:00）。"},
      {"a night shift that ends before the cutoff still bounds the cutoff offered",
       {{"小夜", 18 * 60, 2 * 60}, {"早班", 4 * 60, 12 * 60}},
       early("「早班」（04:00–12:00）") + "請把考勤規則的換日時間改為 03:00（晚於最晚的下班時間 02:00，早於最早的上班時間 04:00）。"},
      {"with a night shift that ends after the cutoff, no cutoff holds both", {kNight, {"早班", 4 * 60, 12 * 60}},
       std::string(kNightNamed) + early("「早班」（04:00–12:00）") +
           "最早的上班時間 04:00（「早班」）不晚於最晚的下班時間 06:00，沒有一個換日時間能兩者兼顧；請調整班別時間。"},
      {"a start at midnight", {{"午夜班", 0, 8 * 60}},
       early("「午夜班」（00:00–08:00）") +
           "最早的上班時間 00:00（「午夜班」）離午夜太近，沒有一個換日時間能讓它的上班卡留在當天；請調整班別時間。"},
      {"fifteen minutes after the cutoff leave the in-punch its day", {{"早班", 4 * 60 + 14, 12 * 60}}, ""},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM attendance_shifts");
    EXPECT_EQ(note(c.shifts, "03:59"), c.expected) << c.what;
  }
}

TEST_F(CutoffNote, ADaysNoteNamesOnlyItsShiftsButOffersTheSameCutoff) {
  // Relies on the shifts getting the ids 1, 2 and 3 in the order they are added. The set limits
  // which shifts are named, while the offer counts all of them: 07:30 clears the end of the third
  // shift at 07:00, although only the first is named. An empty set names nothing, unlike a null
  // pointer, which sets no limit.
  const std::set<std::int64_t> first{1}, day{2}, none{};
  add_shift(kNight.name, kNight.start, kNight.end);
  add_shift(kDay.name, kDay.start, kDay.end);
  add_shift("大夜", 23 * 60, 7 * 60);
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &first),
            std::string(kNightNamed) + "請把考勤規則的換日時間改為 07:30（晚於最晚的下班時間 07:00，早於最早的上班時間 08:00）。");
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &day), "");
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &none), "");
}

// Approved overtime that runs on into the morning after its day brings its out-punch there, so the
// cutoff must fall after it as after a night shift's end. One person works the night shift on
// Wednesdays (the 13th); the clock stands on Friday the 15th.
TEST_F(CutoffNote, ApprovedOvertimeIntoTheMorningAfterIsNamedAndHeldByTheCutoffOffered) {
  struct Case {
    const char* what;
    const char* date;
    const char* start;
    const char* end;
    const char* status;
    const char* cutoff;
    std::string expected;
    bool day_shift_at_eight = false;
    bool month_closed = false;
    bool position_reused = false;
  };
  const std::string named =
      "有 1 筆核准加班在換日時間 07:00 之後才結束（最晚到 08:00）：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。";
  const std::string held = "請把考勤規則的換日時間改為 09:00（晚於最晚的加班結束時間 08:00，早於最早的上班時間 10:00）。";
  // Overtime beside a night shift goes to whichever end of the shift is nearer. From 13:00 to
  // 15:00 it is seven hours from the 22:00 start and, taken as the next day, seven hours from the
  // 06:00 end; the tie keeps it on the day. Starting at 12:59 makes the second distance 6:59, so
  // it moves to the morning after and ends there at 15:00, later than the earliest start at 10:00.
  // Without a night shift, overtime reaches the next morning only by crossing midnight itself.
  const Case cases[] = {
      {"two hours after the night shift", "2024-03-13", "06:00", "08:00", "approved", "07:00", named + held},
      {"under the cutoff offered", "2024-03-13", "06:00", "08:00", "approved", "09:00", ""},
      {"beside a night shift ending after the cutoff", "2024-03-13", "06:00", "08:00", "approved", "03:59",
       std::string(kNightNamed) +
           "有 1 筆核准加班在換日時間 03:59 之後才結束（最晚到 08:00）：03:59 以後的下班卡會算到隔天，當天顯示缺下班卡。" + held},
      {"still waiting for approval", "2024-03-13", "06:00", "08:00", "pending", "07:00", ""},
      {"of a closed month, whose days stay as they were closed", "2024-03-13", "06:00", "08:00", "approved", "07:00",
       "", false, true},
      {"of the position's former occupant", "2024-03-13", "06:00", "08:00", "approved", "07:00", "", false, false, true},
      {"in the morning of a day without a night shift", "2024-03-14", "06:00", "08:00", "approved", "07:00", ""},
      {"before the night shift begins", "2024-03-13", "19:00", "21:00", "approved", "07:00", ""},
      {"as far from the night's end as from its start stays on the day", "2024-03-13", "13:00", "15:00", "approved",
       "07:00", ""},
      {"nearer to the night's end belongs to its morning", "2024-03-13", "12:59", "15:00", "approved", "07:00",
       "有 1 筆核准加班在換日時間 07:00 之後才結束（最晚到 15:00）：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。"
       "最早的上班時間 10:00（「早班」）不晚於最晚的加班結束時間 15:00，沒有一個換日時間能兩者兼顧；請調整班別或加班時間。"},
      {"across midnight on a day off", "2024-03-10", "22:00", "08:00", "approved", "07:00", named + held},
      {"ending where a day shift begins", "2024-03-13", "06:00", "08:00", "approved", "07:00",
       named + "最早的上班時間 08:00（「日班」）不晚於最晚的加班結束時間 08:00，沒有一個換日時間能兩者兼顧；請調整班別或加班時間。",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows that refer to others go first: assignments and roster days before rosters, roster days
    // before shifts. The users go too, because each case adds person 7 and roster 1 again.
    exec("DELETE FROM attendance_overtime_requests; DELETE FROM attendance_period_closes; DELETE FROM "
         "attendance_assignments; DELETE FROM attendance_roster_days; DELETE FROM attendance_rosters; DELETE FROM "
         "attendance_shifts; DELETE FROM person_identity; DELETE FROM users");
    const std::int64_t night = add_shift(kNight.name, kNight.start, kNight.end);
    // The start of this second shift is the upper bound for the cutoff offered: 10:00 leaves room
    // after overtime ending at 08:00, while 08:00 leaves none.
    add_shift(c.day_shift_at_eight ? kDay.name : "早班", c.day_shift_at_eight ? kDay.start : 10 * 60, 19 * 60);
    exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週三夜班')");
    ASSERT_TRUE(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,3,?1)", night));
    assign(add_person(7), 1, "2024-03-01");
    ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(7,?1,?2,?3,'盤點',?4,1)",
                       c.date, c.start, c.end, c.status));
    // Closing the month and reusing the position come after the overtime is stored, so the row
    // belongs to the closed month or to the former occupant.
    if (c.month_closed) close_month("2024-03");
    if (c.position_reused) reuse_position(7);
    EXPECT_EQ(*attendance::cutoff_note(db, c.cutoff), c.expected);
  }
}

// A shift's note (its save, the day board) names the overtime of its own days only; the cutoff
// offered still holds every overtime.
TEST_F(CutoffNote, AShiftsNoteNamesTheOvertimeOfItsDaysOnly) {
  const std::int64_t night = add_shift(kNight.name, kNight.start, kNight.end);
  const std::int64_t late = add_shift("早班", 10 * 60, 19 * 60);
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週三夜班')");
  ASSERT_TRUE(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,3,?1)", night));
  assign(add_person(7), 1, "2024-03-01");
  exec("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
       "VALUES(7,'2024-03-13','06:00','08:00','盤點','approved',1)");
  // The night shift ends at 06:00, before the cutoff of 07:00, so the overtime alone causes the
  // note. It belongs to a day of the night shift, and the set holding only the other shift
  // therefore gets an empty note.
  const std::set<std::int64_t> nights{night}, days{late};
  EXPECT_EQ(*attendance::cutoff_note(db, "07:00", &nights),
            "有 1 筆核准加班在換日時間 07:00 之後才結束（最晚到 08:00）：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。"
            "請把考勤規則的換日時間改為 09:00（晚於最晚的加班結束時間 08:00，早於最早的上班時間 10:00）。");
  EXPECT_EQ(*attendance::cutoff_note(db, "07:00", &days), "");
}

TEST_F(CutoffNote, TheStoredCutoffIsReadAndABrokenOneGivesNoNote) {
  add_shift(kNight.name, kNight.start, kNight.end);
  exec("DELETE FROM app_settings WHERE key='attendance_day_cutoff'");
  // Compares only the opening sentence, as the advice after it is not what this test is about.
  // That sentence contains 03:59, which shows the default in use.
  EXPECT_EQ(attendance::stored_cutoff_note(db)->substr(0, std::string(kNightNamed).size()), kNightNamed)
      << "no setting is 03:59";
  exec("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff','06:00')");
  EXPECT_EQ(*attendance::stored_cutoff_note(db), "");
  // An unreadable stored value yields an empty note and does not fall back to 03:59, which would
  // have named the night shift.
  exec("UPDATE app_settings SET value='soon' WHERE key='attendance_day_cutoff'");
  EXPECT_EQ(*attendance::stored_cutoff_note(db), "");
}

}  // namespace
