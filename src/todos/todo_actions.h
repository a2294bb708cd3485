// What an account decides about a to-do item: snooze it, take the snooze back, delete a warning.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "todos/todos.h"

namespace todos {

enum class TodoRefusalCode {
  days_missing,
  not_found,
  not_snoozable,
  days_not_offered,
  days_over_limit,
  warning_not_found,
  not_snoozed,
  domain_denied,
  database,
};

struct TodoRefusal {
  TodoRefusalCode code;
  std::string text;
};

// Each answers its success message; every change goes with its audit row in one transaction.
std::expected<std::string, TodoRefusal> snooze_todo(db::Db& db, const TodoScope& scope, std::string_view key,
                                                    std::string_view days, std::string_view reason);
std::expected<std::string, TodoRefusal> dismiss_todo(db::Db& db, const TodoScope& scope, std::string_view key);
std::expected<std::string, TodoRefusal> unsnooze_todo(db::Db& db, const TodoScope& scope, std::string_view key);

}  // namespace todos
