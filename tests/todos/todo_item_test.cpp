// The to-do item's canonical text, the time reader of every to-do time, and the builder's shared
// member reads and order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/json.h"
#include "todos/todo_build.h"
#include "todos/todos.h"

namespace {

using base::json::Object;
using base::json::Value;
using std::chrono::sys_days;
using namespace std::chrono_literals;

// Adds the time of day to a calendar day in system time, which is UTC, so the local zone of the
// host plays no part. Nothing is checked for range; callers pass real dates.
platform::WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{s};
}

TEST(TodoTime, ReadsEveryFormOfTheSources) {
  const auto eight = utc(2024, 5, 1, 8, 0, 0);
  struct Case {
    const char* text;
    std::optional<platform::WallTime> expected;
  };
  // An offset is taken off to reach UTC: 16:00 at +08:00 and 03:30 at -04:30 are both 08:00.
  // Letters may be lower case and a repeated UTC suffix is accepted. Refused are a missing time or
  // missing seconds, a point without digits, trailing text, a day the month does not have, hour
  // 24, and an offset without its colon.
  const Case cases[] = {
      {"2024-05-01 08:00:00", eight},
      {"2024-05-01T08:00:00", eight},
      {"2024-05-01 08:00:00 UTC", eight},
      {"  2024-05-01 08:00:00 UTC UTC ", eight},
      {"2024-05-01T16:00:00+08:00", eight},
      {"2024-05-01t03:30:00-04:30", eight},
      {"2024-05-01 08:00:00z", eight},
      {"2024-05-01T08:00:00.250Z", eight + 250ms},
      // Stored probe times carry milliseconds and no offset: read as UTC.
      {"2024-05-01 08:00:00.5", eight + 500ms},
      {"2024-05-01 08:00:00.123", eight + 123ms},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"soon", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01 08:00", std::nullopt},
      {"2024-05-01 08:00:00.", std::nullopt},
      {"2024-05-01 08:00:00x", std::nullopt},
      {"2024-02-30 08:00:00", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-05-01T08:00:00+0800", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(todos::parse_todo_time(c.text), c.expected) << c.text;
}

TEST(TodoTime, AgesAreWholeSecondsTowardZeroAndEndsAreWrittenInUtc) {
  const auto t = utc(2024, 5, 1, 8, 0, 0);
  EXPECT_EQ(todos::todo_age_seconds(t + 1999ms, t), 1);
  // Rounding down would give -2 here; the age is cut toward zero on both sides.
  EXPECT_EQ(todos::todo_age_seconds(t - 1999ms, t), -1);
  // The fraction is dropped and not rounded, so 900 ms do not reach the next second.
  EXPECT_EQ(todos::utc_rfc3339(t + 900ms), "2024-05-01T08:00:00Z");
}

TEST(TodoItem, CanonicalTextKeepsFieldOrderSortsTargetAndEscapesOnlyWhatJsonNeeds) {
  todos::Todo t;
  t.key = "people_cleanup:pin_missing";
  t.kind = "people";
  t.domain = "access";
  t.state = "action";
  t.title = "讀卡加密碼，但沒有開門密碼";
  t.subject = "#7 王\"小明\"\\";
  t.reason = "line\nnext";
  t.route = "people/list";
  t.meta = "";
  t.signature = "7,9";
  t.snoozable = false;
  // Given with user_no first and expected with employment first: the target is sorted by key,
  // while the fields of the item keep their fixed order.
  t.target = Object{{"user_no", 7}, {"employment", "all"}};
  EXPECT_EQ(todos::todo_to_json(t),
            R"({"key":"people_cleanup:pin_missing","kind":"people","domain":"access","state":"action",)"
            R"("title":"讀卡加密碼，但沒有開門密碼","subject":"#7 王\"小明\"\\","reason":"line\u000anext",)"
            R"("route":"people/list","meta":"","signature":"7,9","snoozable":false,)"
            R"("target":{"employment":"all","user_no":7}})");
}

TEST(TodoItem, ScopeDomainsFollowAccessThenSystem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(todos::todo_domains(true, true), (V{"access", "system"}));
  EXPECT_EQ(todos::todo_domains(false, true), (V{"system"}));
  EXPECT_EQ(todos::todo_domains(false, false), V{});
}

// Sets the time zone of the whole process for one test and puts it back afterwards, so that tests
// run later in the same process do not see it.
class LocalTaipei : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    old_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Taipei", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again.
    if (old_tz)
      setenv("TZ", old_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> old_tz;
};

TEST_F(LocalTaipei, DisplayedTimesAreLocalOrTheTextItself) {
  EXPECT_EQ(todos::display_todo_time("2024-05-01 08:00:00"), "2024/05/01 16:00:00");
  // 23:30 UTC is 07:30 the next day at +08:00, so the date has to move along with the hour.
  EXPECT_EQ(todos::display_todo_time("2024-05-01T23:30:00Z"), "2024/05/02 07:30:00");
  EXPECT_EQ(todos::display_todo_time("soon"), "soon");
  EXPECT_EQ(todos::display_todo_time(" \t "), "—");
  EXPECT_EQ(todos::display_todo_time(""), "—");
}

TEST(TodoOrder, StateRankThenKindThenSubjectKeepingBuildOrder) {
  const auto t = [](std::string key, std::string state, std::string kind, std::string subject) {
    todos::Todo item;
    item.key = std::move(key);
    item.state = std::move(state);
    item.kind = std::move(kind);
    item.subject = std::move(subject);
    return item;
  };
  // Built out of order on purpose. d and e1 agree in state, kind and subject, so they must stay as
  // built; the unknown state "other" belongs after progress and before waiting, although its kind
  // would sort first.
  std::vector<todos::Todo> items{t("w", "waiting", "backup", "a"),  t("d", "action", "device", "a"),
                                 t("p", "progress", "job", "a"),    t("a2", "action", "attendance", "b"),
                                 t("a1", "action", "attendance", "a"), t("e1", "action", "device", "a"),
                                 t("x", "other", "aaa", "a")};
  todos::sort_todos(items);
  std::vector<std::string> keys;
  for (const auto& i : items) keys.push_back(i.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a1", "a2", "d", "e1", "p", "x", "w"}));
}

}  // namespace
