/*
 * Assembles the to-do list for one account by running the item families its scope allows and
 * sorting what they append. The build_todos overloads supply the database reader, a shared read
 * snapshot and the day and clock values, then hand over to build_todos_from, which itself touches
 * sources only through the reader it is given. Small helpers format times and source errors for
 * display.
 */
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "base/parse.h"
#include "base/strings.h"
#include "todos/todo_build.h"

namespace todos {

namespace {


constexpr std::string_view kSourceErrorText = "{}：{}";
constexpr std::string_view kNoTimeText = "—";
constexpr std::string_view kStateAction = "action";
constexpr std::string_view kStateProgress = "progress";

// Lower ranks come first; a state that is neither of the two, including an empty one, goes last.
int state_rank(const std::string& state) {
  if (state == kStateAction) return 0;
  if (state == kStateProgress) return 1;
  return 2;
}

}  // namespace

std::string source_error(std::string_view label, std::string_view text) {
  return fmt::format(kSourceErrorText, label, text);
}

std::string display_todo_time(std::string_view text) {
  if (auto t = parse_todo_time(text)) {
    const platform::LocalTime lt = platform::to_local(*t);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                       lt.second);
  }
  // Reached when the text is not a readable time: one non-blank character is enough to return it
  // unchanged, surrounding blanks included.
  for (char c : text)
    if (!base::is_space(c)) return std::string(text);
  return std::string(kNoTimeText);
}

void sort_todos(std::vector<Todo>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Todo& a, const Todo& b) {
    const int ra = state_rank(a.state), rb = state_rank(b.state);
    if (ra != rb) return ra < rb;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.subject < b.subject;
  });
}

TodoContext todo_context(db::Db& db) {
  return TodoContext{attendance::today_text(), attendance::current_work_date(db), platform::wall_now()};
}

// The order of these calls shows in the result only between items equal in state rank, kind and
// subject, because the final sort is stable.
TodoBuild build_todos_from(const TodoScope& scope, const TodoContext& ctx, const SourceReader& read) {
  TodoBuild build;
  if (scope.access) add_access_todos(ctx, read, build);
  if (scope.system) add_system_todos(read, build);
  if (scope.approver) add_team_todos(ctx, read, build);
  if (scope.linked_user_no) add_own_request_todos(read, build);
  if (scope.attendance) add_attendance_request_todos(scope, ctx, read, build);
  if (scope.attendance || scope.system) add_punch_export_todo(scope, read, build);
  sort_todos(build.items);
  return build;
}

TodoBuild build_todos(db::Db& db, const TodoScope& scope) {
  TodoSourceReader reader(db, scope);
  return build_todos(db, scope, reader);
}

TodoBuild build_todos(db::Db& db, const TodoScope& scope, TodoSourceReader& reader) {
  // One snapshot for every source, so that counts of one source match the lists of another.
  std::optional<db::Tx> snapshot;
  // A transaction the caller already holds serves as the snapshot. If a new one cannot be opened,
  // the build still goes on without it. The variable must live until the return expression has
  // read every source.
  if (!db.in_transaction())
    if (auto tx = db::Tx::deferred(db)) snapshot.emplace(std::move(*tx));
  return build_todos_from(scope, todo_context(db), reader.readers());
}

}  // namespace todos
