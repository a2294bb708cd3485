// The note on night shifts that end after the attendance day cutoff: which shifts it names and
// the cutoff it offers, one that falls after every such end and before every shift's start.
#include "attendance/roster/cutoff_note.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "attendance/roster/roster_fixture.h"

namespace {

struct Shift {
  const char* name;
  int start, end;
};

class CutoffNote : public attendance_test::RosterDb {
 protected:
  std::string note(const std::vector<Shift>& shifts, const char* cutoff, const std::set<std::int64_t>* only = nullptr) {
    for (const Shift& s : shifts) add_shift(s.name, s.start, s.end);
    auto text = attendance::cutoff_note(db, cutoff, only);
    EXPECT_TRUE(text) << text.error().text;
    return text ? *text : "(failed)";
  }
};

constexpr Shift kNight{"夜班", 22 * 60, 6 * 60};
constexpr Shift kDay{"日班", 8 * 60, 17 * 60};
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
  const std::set<std::int64_t> first{1}, day{2}, none{};
  add_shift(kNight.name, kNight.start, kNight.end);
  add_shift(kDay.name, kDay.start, kDay.end);
  add_shift("大夜", 23 * 60, 7 * 60);
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &first),
            std::string(kNightNamed) + "請把考勤規則的換日時間改為 07:30（晚於最晚的下班時間 07:00，早於最早的上班時間 08:00）。");
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &day), "");
  EXPECT_EQ(*attendance::cutoff_note(db, "03:59", &none), "");
}

TEST_F(CutoffNote, TheStoredCutoffIsReadAndABrokenOneGivesNoNote) {
  add_shift(kNight.name, kNight.start, kNight.end);
  exec("DELETE FROM app_settings WHERE key='attendance_day_cutoff'");
  EXPECT_EQ(attendance::stored_cutoff_note(db)->substr(0, std::string(kNightNamed).size()), kNightNamed)
      << "no setting is 03:59";
  exec("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff','06:00')");
  EXPECT_EQ(*attendance::stored_cutoff_note(db), "");
  exec("UPDATE app_settings SET value='soon' WHERE key='attendance_day_cutoff'");
  EXPECT_EQ(*attendance::stored_cutoff_note(db), "");
}

}  // namespace
