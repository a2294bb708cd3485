// What an account decides about a to-do item: snooze it, take the snooze back, delete a warning.
#pragma once

#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "todos/todos.h"

namespace todos {

// Each answers its success message; every change goes with its audit row in one transaction.
base::Outcome<std::string> snooze_todo(db::Db& db, const TodoScope& scope, std::string_view key, std::string_view days,
                                       std::string_view reason);
base::Outcome<std::string> dismiss_todo(db::Db& db, const TodoScope& scope, std::string_view key);
base::Outcome<std::string> unsnooze_todo(db::Db& db, const TodoScope& scope, std::string_view key);

}  // namespace todos
