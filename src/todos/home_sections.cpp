/*
 * Builds the to-do part of the home answer and the backup and update block, and hands both
 * functions out as one pair. The to-do path narrows the scope, gives the reader what the caller
 * has already read, builds the items and then splits them into visible and snoozed. Failures
 * travel inside the answer instead of ending the request.
 */
#include "todos/home_sections.h"

#include "backup_restore/scheduled_backup.h"
#include "home/usage_profile.h"
#include "platform/clock.h"
#include "todos/todos.h"
#include "update/update.h"

namespace todos {

using base::json::Array;
using base::json::Object;
using base::json::Value;

void add_home_todos(db::Db& db, const auth::AccountSession& session, const home::DeviceSide* side, Object& answer) {
  TodoScope scope = todo_scope(session);
  // Comes before the reader is made, because reader and build both take this scope.
  if (!home::read_usage_profile(db).attendance) scope.linked_user_no.reset();
  TodoSourceReader reader(db, scope);
  if (side) {
    reader.hand_over(side->overview);
    reader.hand_over(side->collection);
    if (side->sync) reader.hand_over(*side->sync);
  }
  TodoBuild build = build_todos(db, scope, reader);
  // Settled before the listing, so it speaks of the sources alone; a listing error is added later.
  const bool complete = build.errors.empty();
  auto view = list_todos(db, scope.access, scope.system, build.items, complete, platform::wall_now());
  Array visible, snoozed;
  if (view) {
    for (const Todo& t : view->todos) visible.push_back(todo_value(t));
    snoozed.assign(view->snoozed.begin(), view->snoozed.end());
  } else {
    // With no listing, the built items are shown in full and `snoozed` stays empty: a put-off item
    // shows again rather than getting lost.
    build.errors.push_back(std::string(home::kTodoListingFailedPrefix) + view.error());
    for (const Todo& t : build.items) visible.push_back(todo_value(t));
  }
  Array failures;
  for (auto& e : build.errors) failures.emplace_back(std::move(e));
  answer["todos"] = std::move(visible);
  answer["snoozed"] = std::move(snoozed);
  answer["todo_failures"] = std::move(failures);
}

Value home_system_status(db::Db& db) {
  auto backup = backup_restore::read_backup_status(db);
  auto update = update::update_offer(db);
  return Object{
      {"backup", backup ? Value(Object{{"detail", backup->detail}, {"last_date", backup->last_date},
                                       {"status", backup->status}})
                        : Value()},
      {"update", update ? Value(Object{{"available", update->available}, {"current", update->current},
                                       {"last_error", update->last_error}, {"latest", update->latest}})
                        : Value()}};
}

home::OverviewParts home_overview_parts() { return {add_home_todos, home_system_status}; }

}  // namespace todos
