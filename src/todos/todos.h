// The to-do list of the home page: built afresh from its sources for one viewer, then filtered by
// the stored snoozes and dismissals. Never stored; only the users' decisions are.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/requests/request_lists.h"
#include "auth/principal.h"
#include "backup_restore/scheduled_backup.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "event/collection_status.h"
#include "fingerprints/fingerprint_console.h"
#include "jobs/devices_overview.h"
#include "jobs/job_views.h"
#include "jobs/sync_state.h"
#include "platform/clock.h"
#include "punch_export/export_settings_save.h"
#include "update/update.h"

namespace todos {

// One item. The field order is the order of its canonical JSON text.
struct Todo {
  std::string key;
  std::string kind;
  std::string domain;
  std::string state;
  std::string title;
  std::string subject;
  std::string reason;
  std::string route;
  std::string meta;
  std::string signature;
  bool snoozable = false;
  base::json::Value target = base::json::Object{};
};

// The item as one compact object of its twelve members in field order; a dismissal compares this
// text byte for byte, so it must come out the same for the same item every time.
std::string todo_to_json(const Todo& item);
base::json::Value todo_value(const Todo& item);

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

inline constexpr std::string_view kDomainAccess = "access";
inline constexpr std::string_view kDomainSystem = "system";

// The domains whose stored decisions a viewer applies, retires and may remove.
std::vector<std::string> todo_domains(bool access, bool system);

// Every time text of the to-do area: RFC 3339 (T or blank, Z or an offset), or
// "YYYY-MM-DD HH:MM:SS" with an optional fraction, read as UTC; a trailing " UTC" is ignored.
std::optional<platform::WallTime> parse_todo_time(std::string_view text);
// Whole seconds from `then` to `now`, truncated toward zero.
std::int64_t todo_age_seconds(platform::WallTime now, platform::WallTime then);
// RFC 3339 in UTC with whole seconds and "Z".
std::string utc_rfc3339(platform::WallTime t);

// Made once per build; every age test compares against `now`.
struct TodoContext {
  std::string today;           // local date "YYYY-MM-DD"
  std::string attendance_day;  // the attendance date, or `today` when it cannot be read
  platform::WallTime now;
};

TodoContext todo_context(db::Db& db);

// The built list: sorted, decisions not applied; one error line per source that could not be read.
struct TodoBuild {
  std::vector<Todo> items;
  std::vector<std::string> errors;
};

// The sources a read is asked of by name: those that take arguments, and the system and own
// request sources.
enum class TodoSource {
  backup_status,
  update_status,
  punch_export_status,
  team_requests,
  team_attendance_review,
  my_requests,
  overdue_requests,
  request_queue,
};

// A source with its arguments: the page of the paged team sources, the date of
// team_attendance_review and request_queue, the request kind of request_queue.
struct SourceRequest {
  TodoSource source;
  std::int64_t page = 0;
  std::string date;
  std::string kind;
  SourceRequest(TodoSource s) : source(s) {}  // NOLINT: a source without arguments
  SourceRequest(TodoSource s, std::int64_t p, std::string d = {}, std::string k = {})
      : source(s), page(p), date(std::move(d)), kind(std::move(k)) {}
  operator TodoSource() const { return source; }  // NOLINT: readers that need no arguments
};

// A source's records, or the message why they could not be read.
template <class T>
using SourceRead = std::expected<T, std::string>;

// One row of a reviewer's team board as the list reads it.
struct TeamDayRow {
  std::uint32_t user_no = 0;
  std::string name, status;
  std::int64_t late_minutes = 0, early_minutes = 0;
  std::string shift;  // the day's shift name, empty without one
  std::string day_type, first;
};

// One page of the team board, with the board's total and page size.
struct TeamDayPage {
  std::vector<TeamDayRow> rows;
  std::int64_t total = 0, page_size = 0;
};

// A person an item names.
struct PersonRef {
  std::int64_t user_no = 0;
  std::string name;
  bool operator==(const PersonRef&) const = default;
};

// pin_duplicates: the people who share one PIN, a group per PIN in PIN order, each by position.
using PinGroup = std::vector<PersonRef>;

// people_cleanup: people to tidy, by position, and the card machines the switch-over still waits
// for (counted only once it has been recorded).
struct PeopleCleanup {
  std::vector<PersonRef> pin_missing, card_dropped;
  std::int64_t switch_pending = 0;
  bool operator==(const PeopleCleanup&) const = default;
};

// pending_clear: per card machine, the people waiting to be removed there.
struct PendingClear {
  std::string device;
  std::int64_t count = 0;
  bool operator==(const PendingClear&) const = default;
};

// overdue_requests: one pending request that needs the attendance staff.
struct OverdueRequest {
  std::string kind;
  std::int64_t id = 0, user_no = 0;
  std::string name, date, reason, created_at;
  std::int64_t stage = 1;
  std::string stage_at;   // when its current stage began
  std::string attention;  // "stage2", "unassigned" or "overdue"
  std::vector<std::string> approvers;  // display names
};

struct OverdueRequests {
  std::int64_t overdue_days = 0;
  std::vector<OverdueRequest> rows;  // by creation, kind and id
};

// request_queue: one request of a kind's list of the day, its day the punch date, the leave's start
// or the work date, its time the punch time or the start time.
struct QueuedRequest {
  std::int64_t id = 0, user_no = 0;
  std::string status, name, day, time, reason, requester;
};

// What the builder reads.
struct SourceReader {
  std::function<SourceRead<jobs::SyncTally>()> people_sync;
  std::function<SourceRead<jobs::DevicesOverview>()> device_status;
  std::function<SourceRead<TeamDayPage>(const SourceRequest&)> team_day;
  std::function<SourceRead<attendance::ReviewQueuePage>(const SourceRequest&)> team_requests;
  std::function<SourceRead<std::vector<attendance::PendingOwnRequest>>()> my_requests;
  std::function<SourceRead<std::vector<QueuedRequest>>(const SourceRequest&)> request_queue;
  std::function<SourceRead<std::vector<PinGroup>>()> pin_duplicates;
  std::function<SourceRead<PeopleCleanup>()> people_cleanup;
  std::function<SourceRead<std::vector<PendingClear>>()> pending_clear;
  std::function<SourceRead<event::CollectionStatus>()> event_collection;
  // The job list with each pending slot counted once (see TodoSourceReader::apply_jobs).
  std::function<SourceRead<std::vector<jobs::ListedJob>>()> apply_jobs;
  std::function<SourceRead<std::vector<fingerprints::FingerprintJob>>()> fingerprint_jobs;
  std::function<SourceRead<OverdueRequests>()> overdue_requests;
  std::function<SourceRead<update::UpdateOffer>()> update_status;
  std::function<SourceRead<backup_restore::BackupStatus>()> backup_status;
  std::function<SourceRead<punch_export::PunchExportState>()> punch_export_status;
};

// The reader of one build, each source read through its owner's operation or its own query. The
// people's sync states, from which both people_sync and device_status are drawn, are counted
// once; a caller that read a source already hands it over instead of having it read again.
class TodoSourceReader {
 public:
  TodoSourceReader(db::Db& db, const TodoScope& scope) : db_(db), scope_(scope) {}
  // Answered once in place of reading the source.
  void hand_over(jobs::SyncTally tally);
  void hand_over(jobs::DevicesOverview overview);
  void hand_over(event::CollectionStatus status);
  // The people's sync tally.
  SourceRead<jobs::SyncTally> people_sync();
  // The card machines over the last 24 hours.
  SourceRead<jobs::DevicesOverview> device_status();
  SourceRead<TeamDayPage> team_day(const SourceRequest& request);
  // The page of the account's stage-1 review queue, every kind, no search.
  SourceRead<attendance::ReviewQueuePage> team_requests(const SourceRequest& request);
  // The linked person's waiting requests; the message that none is linked otherwise.
  SourceRead<std::vector<attendance::PendingOwnRequest>> my_requests();
  // The requests of the kind ("correction", "overtime", else leave) on the request's date.
  SourceRead<std::vector<QueuedRequest>> request_queue(const SourceRequest& request);
  SourceRead<std::vector<PinGroup>> pin_duplicates();
  SourceRead<PeopleCleanup> people_cleanup();
  SourceRead<std::vector<PendingClear>> pending_clear();
  SourceRead<event::CollectionStatus> event_collection();
  // The jobs that keep a pending slot, each slot counted once, under its most serious state, in
  // the job of its newest row in that state: two jobs waiting on one person at one card machine
  // show it once. The counters other than queued, running, review, failed, skipped, paused and
  // offline_wait stay as the job list counted them.
  SourceRead<std::vector<jobs::ListedJob>> apply_jobs();
  SourceRead<std::vector<fingerprints::FingerprintJob>> fingerprint_jobs();
  SourceRead<OverdueRequests> overdue_requests();
  SourceRead<update::UpdateOffer> update_status();
  SourceRead<backup_restore::BackupStatus> backup_status();
  SourceRead<punch_export::PunchExportState> punch_export_status();
  // Both reads bound to this reader, which must outlive them.
  SourceReader readers();

 private:
  const db::Result<jobs::SyncTally>& sync_tally();

  db::Db& db_;
  TodoScope scope_;
  std::optional<jobs::SyncTally> handed_sync_;
  std::optional<jobs::DevicesOverview> handed_devices_;
  std::optional<event::CollectionStatus> handed_collection_;
  std::optional<db::Result<jobs::SyncTally>> tally_;
};

// Never fails as a whole: a source that cannot be read adds its error line. Only reads, from one
// snapshot.
TodoBuild build_todos(db::Db& db, const TodoScope& scope);
// The same through a reader the caller prepared (with documents handed over).
TodoBuild build_todos(db::Db& db, const TodoScope& scope, TodoSourceReader& reader);
// The same over any reader; tests feed it records.
TodoBuild build_todos_from(const TodoScope& scope, const TodoContext& ctx, const SourceReader& read);

// The visible items and the snoozed entries ("account", "created_at", "reason", "todo", "until").
struct TodoView {
  std::vector<Todo> todos;
  std::vector<base::json::Value> snoozed;
};

// Applies the stored snoozes and dismissals of the viewer's domains and deletes the rows that no
// longer match (those of vanished items only when `complete`); the database error of the first
// read or delete that fails.
std::expected<TodoView, std::string> list_todos(db::Db& db, bool access, bool system, std::vector<Todo> items,
                                                bool complete, platform::WallTime now);

}  // namespace todos
