// The to-do list of the home page: built afresh from its sources for one viewer, then filtered by
// the stored snoozes and dismissals. Never stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "auth/principal.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "platform/clock.h"

namespace todos {

// Who looks at the list.
struct TodoScope {
  std::optional<std::uint32_t> linked_user_no;
  std::int64_t account_id = 0;
  bool access = false;
  bool system = false;
  bool attendance = false;
  bool approver = false;
};

TodoScope todo_scope(const auth::AccountSession& session);

// Each item is its twelve-member JSON object; one error line per source that could not be read.
struct TodoBuild {
  std::vector<base::json::Value> items;
  std::vector<std::string> errors;
};

TodoBuild build_todos(db::Db& db, const TodoScope& scope);

// The visible items and the snoozed entries.
struct TodoView {
  std::vector<base::json::Value> visible;
  std::vector<base::json::Value> snoozed;
};

// Applies the stored snoozes and dismissals (and retires those that no longer match when the
// build was complete); the error text when they cannot be read.
std::expected<TodoView, std::string> list_todos(db::Db& db, bool access, bool system,
                                                std::vector<base::json::Value> items, bool complete,
                                                platform::WallTime now);

}  // namespace todos
