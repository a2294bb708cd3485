// Two consoles at once, each on its own connection: a test passed by one of them must still
// hold when the other writes.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "attendance/roster/rosters.h"
#include "attendance/roster/shift_catalogue.h"
#include "attendance/roster/roster_fixture.h"

namespace {

using attendance_test::form;
using attendance_test::RosterDb;

// One round may happen to run the two sides one after the other; repeating it gives the
// interleavings more chances to occur.
constexpr int kRounds = 25;

class RosterRaces : public RosterDb {
 protected:
  // Opens the same database file as the fixture's own connection, which the tests use afterwards
  // to inspect the result.
  db::Db connection() {
    auto c = schema::open_db(temp.path());
    EXPECT_TRUE(c) << c.error().display();
    return std::move(*c);
  }
  // Runs both at the same moment, each on its own connection.
  template <class A, class B>
  void at_once(A a, B b) {
    // Both connections are opened before either thread starts, so the time this takes does not
    // separate the two writes.
    db::Db first = connection(), second = connection();
    // Each thread counts down and waits, so neither runs its operation until both have arrived.
    std::latch go(2);
    std::thread ta([&] {
      go.arrive_and_wait();
      a(first);
    });
    std::thread tb([&] {
      go.arrive_and_wait();
      b(second);
    });
    // Joining before returning keeps the captured references and connections alive while in use,
    // and lets the caller read both outcomes without further locking.
    ta.join();
    tb.join();
  }
};

TEST_F(RosterRaces, TwoOverlappingAssignmentsOfOnePersonStoreOne) {
  const auto roster = add_roster("標準", add_shift("日班"));
  add_person(1);
  for (int round = 0; round < kRounds; ++round) {
    base::Outcome<std::size_t> a, b;
    at_once(
        [&](db::Db& c) {
          a = attendance_test::assign_roster(c, form({{"roster_id", std::to_string(roster)}, {"user_nos", "1"},
                                                 {"starts_on", "2024-04-01"}}));
        },
        [&](db::Db& c) {
          b = attendance_test::assign_roster(c, form({{"roster_id", std::to_string(roster)}, {"user_nos", "1"},
                                                 {"starts_on", "2024-04-15"}, {"ends_on", "2024-05-01"}}));
        });
    // Exactly one may succeed. The first range is open-ended from 1 April and contains the second,
    // so whichever writes later must be refused.
    ASSERT_NE(a.has_value(), b.has_value()) << round << ": " << (a ? "" : a.error().text) << " / " << (b ? "" : b.error().text);
    EXPECT_NE((a ? b.error().text : a.error().text).find("在這段期間已有班表指派"), std::string::npos);
    ASSERT_EQ(num("SELECT COUNT(*) FROM attendance_assignments"), 1) << round;
    // A surviving assignment would make both sides fail in the next round.
    exec("DELETE FROM attendance_assignments");
  }
}

TEST_F(RosterRaces, AShiftDeletedWhileARosterNamesItLeavesNoDanglingId) {
  for (int round = 0; round < kRounds; ++round) {
    // A name of its own per round, since the shift stays behind whenever the roster wins.
    const auto shift = add_shift("班" + std::to_string(round));
    base::Outcome<void> removed;
    base::Outcome<std::int64_t> saved;
    at_once([&](db::Db& c) { removed = attendance_test::delete_shift(c, form({{"id", std::to_string(shift)}})); },
            [&](db::Db& c) {
              saved = attendance_test::save_roster(
                  c, form({{"name", "週" + std::to_string(round)}, {"work_1", std::to_string(shift)}}));
            });
    ASSERT_NE(removed.has_value(), saved.has_value())
        << round << ": " << (removed ? "" : removed.error().text) << " / " << (saved ? "" : saved.error().text);
    // Picks the loser's message: if the roster was saved first, the deletion reports the shift as
    // in use; if the deletion came first, the roster reports that the shift does not exist.
    EXPECT_EQ(saved ? removed.error().text : saved.error().text,
              saved ? "此班別仍用於班表或例外日，請先移除引用" : "工作日班別不存在，請重新整理後再選");
    ASSERT_EQ(num("SELECT COUNT(*) FROM attendance_roster_days d WHERE d.workday_shift_id IS NOT NULL AND NOT EXISTS("
                  "SELECT 1 FROM attendance_shifts s WHERE s.id=d.workday_shift_id)"),
              0)
        << round;
  }
}

}  // namespace
