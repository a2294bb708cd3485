// The builder's shared reading of source documents, and the item families of each group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/day/day_board.h"
#include "base/json.h"
#include "todos/todos.h"

namespace todos {

// The error line of a source that could not be read.
std::string source_error(std::string_view label, std::string_view text);
// The source's records, or none after its error line was added.
template <class T>
std::optional<T> take_records(std::string_view label, SourceRead<T> read, std::vector<std::string>& errors) {
  if (read) return std::move(*read);
  errors.push_back(source_error(label, read.error()));
  return std::nullopt;
}

// A parsed time in local "%Y/%m/%d %H:%M:%S"; otherwise the text itself, or "—" when blank.
std::string display_todo_time(std::string_view text);

// Sorts by state rank, then kind, then subject (bytes), keeping the build order of equals.
void sort_todos(std::vector<Todo>& items);

// The access group: reads its sources through `read` and appends its families.
void add_access_todos(const TodoContext& ctx, const SourceReader& read, TodoBuild& build);
// The system group: the update, then the backup items.
void add_system_todos(const SourceReader& read, TodoBuild& build);
// The reviewer group: team requests, then today's team exceptions, each read page by page.
void add_team_todos(const TodoContext& ctx, const SourceReader& read, TodoBuild& build);
// The linked person's own waiting requests.
void add_own_request_todos(const SourceReader& read, TodoBuild& build);
// Requests needing the attendance staff, then (for staff neither linked nor reviewing) the queues.
void add_attendance_request_todos(const TodoScope& scope, const TodoContext& ctx, const SourceReader& read,
                                  TodoBuild& build);
// The failed automatic punch export, last of all.
void add_punch_export_todo(const TodoScope& scope, const SourceReader& read, TodoBuild& build);

// The board's rows as the list reads them.
TeamDayPage team_day_page(const attendance::DayBoard& board);

// "請假", "加班", "補登", else "申請".
std::string_view request_kind_label(std::string_view kind);

}  // namespace todos
