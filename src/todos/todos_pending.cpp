#include "todos/todos.h"

#include "auth/route_permissions.h"

namespace todos {

TodoScope todo_scope(const auth::AccountSession& s) {
  return TodoScope{s.user_no,
                   s.id,
                   auth::has_permission(s.permissions, "access"),
                   auth::has_permission(s.permissions, "system"),
                   auth::has_permission(s.permissions, "attendance"),
                   s.is_manager};
}

// Filled by the to-do list: until then no source is read and the list is empty.
TodoBuild build_todos(db::Db&, const TodoScope&) { return {}; }

// Filled by the to-do list: until then nothing is snoozed or dismissed.
std::expected<TodoView, std::string> list_todos(db::Db&, bool, bool, std::vector<base::json::Value> items, bool,
                                                platform::WallTime) {
  return TodoView{std::move(items), {}};
}

}  // namespace todos
