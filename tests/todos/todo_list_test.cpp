// The stored decisions applied to a built list: which rows hide an item, and which are retired.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "todos/todos.h"

namespace {

using namespace std::chrono_literals;

// The until times in the tests are written against this instant, 2024-05-01 08:00:00 UTC.
const platform::WallTime kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 8h;

// An item whose defaults match the defaults of snooze(), so a test passes just the part that is
// meant to differ.
todos::Todo make(std::string key, std::string domain = "access", std::string signature = "s1", bool snoozable = true) {
  todos::Todo t;
  t.key = std::move(key);
  t.kind = "device";
  t.domain = std::move(domain);
  t.state = "action";
  t.title = "卡機連線中斷";
  t.subject = "大門";
  t.route = "access/settings";
  t.signature = std::move(signature);
  t.snoozable = snoozable;
  t.target = base::json::Object{{"device_key", "k"}};
  return t;
}

class TodoList : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    // The account behind the stored decisions; the list shows its username for a snooze.
    ASSERT_TRUE(db.run("INSERT INTO auth_accounts(id,username,password_hash,role,email) "
                       "VALUES(5,'amy','x','admin','amy@example.com')"));
  }

  // Writes the row directly, which lets a test store what it needs: an end already past, an
  // unreadable one, or an account that does not exist.
  void snooze(const std::string& key, const std::string& signature, const std::string& until,
              const std::string& domain = "access", std::int64_t account = 5) {
    ASSERT_TRUE(db.run("INSERT OR REPLACE INTO todo_snoozes(todo_key,domain,signature,until,reason,account_id,created_at) "
                       "VALUES(?1,?2,?3,?4,'等廠商',?5,'2024-04-30T08:00:00Z')",
                       key, domain, signature, until, account));
  }
  // The signature of a dismissal is the whole canonical text of the item, where a snooze keeps
  // just the item's signature field. That is why a dismissal ends with any change and a snooze
  // does not.
  void dismiss(const todos::Todo& t) {
    ASSERT_TRUE(db.run("INSERT OR REPLACE INTO todo_dismissals(todo_key,domain,signature,account_id,created_at) "
                       "VALUES(?1,?2,?3,5,'2024-04-30 08:00:00')",
                       t.key, t.domain, todos::todo_to_json(t)));
  }
  std::int64_t rows(std::string_view table) {
    auto n = db.query_int(std::string("SELECT COUNT(*) FROM ") + std::string(table));
    // A failed query or an empty result gives -1, which matches no expected count.
    return n && *n ? **n : -1;
  }
  // A failed call is reported without stopping the test and gives an empty view, so check the size
  // before reading an element.
  todos::TodoView list(std::vector<todos::Todo> items, bool complete = true, bool system = true,
                       platform::WallTime now = kNow) {
    auto view = todos::list_todos(db, true, system, std::move(items), complete, now);
    EXPECT_TRUE(view) << (view ? "" : view.error());
    return view ? std::move(*view) : todos::TodoView{};
  }

  // Declared before the database so that it is destroyed after it.
  testing_support::TempDb temp;
  db::Db db;
};

TEST_F(TodoList, ASnoozeHoldsWhileTheSignatureStays) {
  snooze("a", "s1", "2024-05-02T08:00:00Z");
  todos::Todo retitled = make("a");
  // The title changes and the signature does not, so the snooze must still hold.
  retitled.title = "新標題";
  auto view = list({retitled, make("b")});
  ASSERT_EQ(view.todos.size(), 1u);
  EXPECT_EQ(view.todos[0].key, "b");
  ASSERT_EQ(view.snoozed.size(), 1u);
  // The snoozed entry embeds the item as it is now, with the new title, next to the stored reason,
  // end and username.
  EXPECT_EQ(base::json::dump(view.snoozed[0]),
            R"({"account":"amy","created_at":"2024-04-30T08:00:00Z","reason":"等廠商","todo":)" +
                todos::todo_to_json(retitled) + R"(,"until":"2024-05-02T08:00:00Z"})");
  EXPECT_EQ(rows("todo_snoozes"), 1);

  view = list({make("a", "access", "s2")});
  EXPECT_EQ(view.todos.size(), 1u);
  EXPECT_TRUE(view.snoozed.empty());
  // A snooze whose signature no longer matches is deleted, so it does not come back if the item
  // later returns to s1.
  EXPECT_EQ(rows("todo_snoozes"), 0);
}

TEST_F(TodoList, ASnoozeEndsWhenItsTimeIsUpOrTheItemCannotBeSnoozed) {
  struct Case {
    const char* name;
    const char* until;
    bool snoozable;
  };
  // The end is exclusive: at exactly 08:00:00 the snooze is over. An end that cannot be read
  // counts as over too, so a damaged row cannot hide an item for good.
  const Case cases[] = {
      {"until equal to now", "2024-05-01T08:00:00Z", true},
      {"until unreadable", "tomorrow", true},
      {"no longer snoozable", "2024-05-02T08:00:00Z", false},
  };
  for (const Case& c : cases) {
    snooze("a", "s1", c.until);
    auto view = list({make("a", "access", "s1", c.snoozable)});
    EXPECT_EQ(view.todos.size(), 1u) << c.name;
    EXPECT_EQ(rows("todo_snoozes"), 0) << c.name;
  }
  // One second after now is enough for the snooze to hold.
  snooze("a", "s1", "2024-05-01T08:00:01Z");
  EXPECT_EQ(list({make("a")}).snoozed.size(), 1u);
}

TEST_F(TodoList, ADismissalEndsWithAnyChangeOfTheItem) {
  const todos::Todo item = make("a");
  dismiss(item);
  auto view = list({item, make("b")});
  ASSERT_EQ(view.todos.size(), 1u);
  EXPECT_EQ(view.todos[0].key, "b");
  EXPECT_EQ(rows("todo_dismissals"), 1);

  todos::Todo retitled = item, other_meta = item, other_target = item;
  retitled.title = "新標題";
  other_meta.meta = "最後連線 2024/05/01";
  other_target.target = base::json::Object{{"device_key", "k2"}};
  for (const todos::Todo& changed : {retitled, other_meta, other_target}) {
    // Stored again on every pass, because the list call of the pass before deleted the row.
    dismiss(item);
    view = list({changed});
    EXPECT_EQ(view.todos.size(), 1u) << todos::todo_to_json(changed);
    EXPECT_EQ(rows("todo_dismissals"), 0);
  }
}

TEST_F(TodoList, DecisionsOnVanishedItemsStayUntilEverySourceWasRead) {
  dismiss(make("gone"));
  snooze("away", "s1", "2024-05-02T08:00:00Z");
  snooze("expired", "s1", "2024-05-01T07:00:00Z");
  // Not every source was read, so a missing item may just be unknown and the rows of "gone" and
  // "away" must stay.
  list({make("b")}, false);
  EXPECT_EQ(rows("todo_dismissals"), 1);
  EXPECT_EQ(rows("todo_snoozes"), 1);  // the one whose time is up goes anyway
  // Now every source was read, so the absence is real and the leftover decisions are removed.
  list({make("b")}, true);
  EXPECT_EQ(rows("todo_dismissals"), 0);
  EXPECT_EQ(rows("todo_snoozes"), 0);
}

TEST_F(TodoList, RowsOfDomainsTheViewerDoesNotHoldAreLeftAlone) {
  const todos::Todo system_item = make("update_available", "system", "1.2");
  dismiss(system_item);
  // Both snoozes ended a month ago, so they would be deleted if their domains were in scope.
  snooze("backup_failed", "old", "2024-04-01T00:00:00Z", "system");
  snooze("team_request:leave:3", "x", "2024-04-01T00:00:00Z", "team");
  auto view = list({system_item}, true, false);
  EXPECT_EQ(view.todos.size(), 1u);  // not hidden: its dismissal does not apply to this viewer
  EXPECT_EQ(rows("todo_dismissals"), 1);
  // Even expired rows survive a viewer without the domain: cleaning up is limited to the domains
  // being listed.
  EXPECT_EQ(rows("todo_snoozes"), 2);
  view = list({system_item}, true, true);
  EXPECT_TRUE(view.todos.empty());
  // With the system domain in scope its expired snooze goes; list_todos is given no team flag
  // here, so the team row is not touched.
  EXPECT_EQ(rows("todo_snoozes"), 1);  // only the team row remains
}

TEST_F(TodoList, ADismissalWinsOverASnoozeOfTheSameItem) {
  const todos::Todo item = make("a");
  dismiss(item);
  snooze("a", "s1", "2024-05-02T08:00:00Z");
  auto view = list({item});
  EXPECT_TRUE(view.todos.empty());
  // The item is in neither list, and the snooze row, though still running, is deleted.
  EXPECT_TRUE(view.snoozed.empty());
  EXPECT_EQ(rows("todo_snoozes"), 0);
}

TEST_F(TodoList, ASnoozeOfADeletedAccountShowsNoAccount) {
  // No account 99 exists; the row is stored all the same, as it would be left after a deletion.
  snooze("a", "s1", "2024-05-02T08:00:00Z", "access", 99);
  auto view = list({make("a")});
  ASSERT_EQ(view.snoozed.size(), 1u);
  EXPECT_EQ(view.snoozed[0].find("account")->text, "");
}

TEST_F(TodoList, AFailedReadIsTheErrorText) {
  // Takes the table away so that the read fails; the name of the missing table must reach the
  // caller in the error text.
  ASSERT_TRUE(db.exec("DROP TABLE todo_snoozes"));
  auto view = todos::list_todos(db, true, true, {make("a")}, true, kNow);
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().find("todo_snoozes"), std::string::npos) << view.error();
}

}  // namespace
