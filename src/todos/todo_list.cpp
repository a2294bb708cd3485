/*
 * Turns a freshly built list into what the account sees, by applying the stored dismissals and
 * snoozes. Dismissed items are dropped first, then the rest is split into open and snoozed ones.
 * Along the way it deletes stored decisions that no longer hold, so listing also writes to the
 * database. Rows of domains the account lacks are left untouched.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "todos/todos.h"

namespace todos {

namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view kDismissalsSql = "SELECT todo_key, domain, signature FROM todo_dismissals";
// The left join keeps a snooze whose account row is gone, with an empty name. The loop below reads
// the columns by position, so their order matters.
constexpr std::string_view kSnoozesSql =
    "SELECT s.todo_key, s.domain, s.signature, s.until, s.reason, COALESCE(a.username, ''), s.created_at "
    "FROM todo_snoozes s LEFT JOIN auth_accounts a ON a.id = s.account_id";
constexpr std::string_view kDeleteDismissalSql = "DELETE FROM todo_dismissals WHERE todo_key = ?1";
constexpr std::string_view kDeleteSnoozeSql = "DELETE FROM todo_snoozes WHERE todo_key = ?1";

struct ActiveSnooze {
  platform::WallTime until;
  std::string reason;
  std::string account;
  std::string created_at;
};

// The pointer aims into `items` and must not be used after that vector is changed.
const Todo* find_item(const std::vector<Todo>& items, const std::string& key) {
  for (const Todo& t : items)
    if (t.key == key) return &t;
  return nullptr;
}

}  // namespace

std::expected<TodoView, std::string> list_todos(db::Db& db, bool access, bool system, std::vector<Todo> items,
                                                bool complete, platform::WallTime now) {
  const std::vector<std::string> domains = todo_domains(access, system);
  const auto applies = [&](const std::string& domain) {
    return std::find(domains.begin(), domains.end(), domain) != domains.end();
  };
  const auto remove = [&](std::string_view sql, const std::string& key) -> std::expected<void, std::string> {
    if (auto r = db.run(sql, key); !r) return std::unexpected(r.error().display());
    return {};
  };

  auto dismissals = db.query_rows(kDismissalsSql);
  if (!dismissals) return std::unexpected(dismissals.error().display());
  std::set<std::string> hidden;
  for (const db::Row& row : *dismissals) {
    const std::string& key = row[0].s;
    if (!applies(row[1].s)) continue;
    if (const Todo* item = find_item(items, key)) {
      // An exact match hides the item. If the item has changed, control falls through to the
      // delete and the warning shows again.
      if (todo_to_json(*item) == row[2].s) {
        hidden.insert(key);
        continue;
      }
    } else if (!complete) {
      continue;
    }
    if (auto r = remove(kDeleteDismissalSql, key); !r) return std::unexpected(r.error());
  }
  std::erase_if(items, [&](const Todo& t) { return hidden.contains(t.key); });

  auto snoozes = db.query_rows(kSnoozesSql);
  if (!snoozes) return std::unexpected(snoozes.error().display());
  std::map<std::string, ActiveSnooze> active;
  for (const db::Row& row : *snoozes) {
    const std::string& key = row[0].s;
    if (!applies(row[1].s)) continue;
    const Todo* item = find_item(items, key);
    // Items dismissed above have already left `items`, so their snoozes count as absent here. A
    // present item must still be snoozable and carry the same signature; an absent one keeps its
    // row only while the list is incomplete.
    bool keep = item ? item->snoozable && item->signature == row[2].s : !complete;
    // A `until` that does not read counts as the epoch: lapsed.
    const platform::WallTime until = parse_todo_time(row[3].s).value_or(platform::WallTime{});
    // A snooze ending exactly at `now` has lapsed. Lapsed rows are deleted even when the list is
    // incomplete.
    if (keep && until > now) {
      active.emplace(key, ActiveSnooze{until, row[4].s, row[5].s, row[6].s});
      continue;
    }
    if (auto r = remove(kDeleteSnoozeSql, key); !r) return std::unexpected(r.error());
  }

  TodoView view;
  // Walks the items rather than the snoozes, so both outputs keep the sorted order, and a kept
  // snooze without an item does not appear.
  for (Todo& item : items) {
    auto it = active.find(item.key);
    if (it == active.end()) {
      view.todos.push_back(std::move(item));
      continue;
    }
    const ActiveSnooze& s = it->second;
    view.snoozed.emplace_back(Object{{"account", s.account},
                                     {"created_at", s.created_at},
                                     {"reason", s.reason},
                                     {"todo", todo_value(item)},
                                     {"until", utc_rfc3339(s.until)}});
  }
  return view;
}

}  // namespace todos
