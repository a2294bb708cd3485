#include "access_log/log_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace access_log {
namespace {

constexpr std::string_view kFillFailedText = "進出紀錄的查詢資料補建失敗：{}\n";

// What earlier forms kept beside the events: their triggers go on opening, their tables and
// indexes one at a time in the fill's steps (dropping a large index takes a while).
constexpr std::string_view kEarlierTriggers[] = {
    "access_event_groups_insert",       "access_event_groups_delete",       "access_event_groups_update",
    "access_event_people_insert",       "access_event_people_update",       "access_event_card_holders_insert",
    "access_event_card_holders_update", "access_event_cards_insert",        "access_event_cards_update",
    "access_event_days_insert",         "access_event_days_delete",         "access_event_days_update"};
struct Earlier {
  std::string_view type, name;
};
constexpr Earlier kEarlierForms[] = {
    {"index", "access_events_by_name"},     {"index", "access_events_positionless"},
    {"index", "access_events_live"},        {"index", "access_events_unowned_card"},
    {"index", "access_events_card"},        {"index", "access_events_by_door"},
    {"index", "access_events_by_position"}, {"table", "access_event_groups"},
    {"table", "access_event_people"},       {"table", "access_event_card_holders"},
    {"table", "access_event_cards"},        {"table", "access_event_days"}};

// A step of the fill aims at about this long under the write lock (its commit's flush to the disk
// included); the pause after it is half as long, so that other writers wait at most one step.
constexpr auto kStepAim = std::chrono::milliseconds(250);
constexpr auto kLeastPause = std::chrono::milliseconds(50);
constexpr auto kLookAgain = std::chrono::seconds(60);
constexpr auto kAfterFailure = std::chrono::seconds(30);
constexpr std::int64_t kFirstStep = 20000, kLeastStep = 1000, kMostStep = 400000;

// NULL kept apart from every value in a unique key, where NULLs never meet.
std::string keyed(std::string_view column, std::string_view alias = "") {
  return fmt::format("COALESCE({}{},x'00')", alias.empty() ? "" : std::string(alias) + ".", column);
}

template <std::size_t N>
std::string list(const std::string_view (&columns)[N], std::string_view alias = "") {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}{}{}", i ? "," : "", alias.empty() ? "" : std::string(alias) + ".", columns[i]);
  return out;
}

template <std::size_t N>
std::string keys(const std::string_view (&columns)[N], std::string_view alias = "") {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? "," : "") + keyed(columns[i], alias);
  return out;
}

// "k=row's k AND …" over a dictionary's unique key.
template <std::size_t N>
std::string same(const std::string_view (&columns)[N], std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? " AND " : "") + keyed(columns[i]) + "=" + keyed(columns[i], row);
  return out;
}

// The log's order is (recorded time, source, id); its day is the recorded time's first ten
// characters (a recorded time that is no text is a day of its own), and the rest places an event
// within its day.
std::string recorded(std::string_view row) {
  return fmt::format("COALESCE({0}.created_at,{0}.event_time,'')", row);
}
std::string bucket(std::string_view row) {
  return fmt::format("(CASE WHEN typeof({0})='text' THEN substr({0},1,10) ELSE {0} END)", recorded(row));
}
std::string rest(std::string_view row) {
  return fmt::format("(CASE WHEN typeof({0})='text' THEN substr({0},11) ELSE '' END)", recorded(row));
}
std::string day(std::string_view row) { return fmt::format("COALESCE(substr({}.event_time,1,10),'')", row); }

std::string group_key() { return "bucket,day,time_type," + keys(kGroupColumns); }

std::string group_of(std::string_view row) {
  return fmt::format("(SELECT id FROM {} WHERE bucket={} AND day={} AND time_type=typeof({}.event_time) AND {})",
                     kGroupsTable, bucket(row), day(row), row, same(kGroupColumns, row));
}

std::string holder_of(std::string_view row) {
  return fmt::format("(SELECT id FROM {} WHERE {})", kHoldersTable, same(kHolderColumns, row));
}

// Whether an event is one the triggers keep: not among those the fill has still to put in.
std::string kept(std::string_view row) {
  return fmt::format("NOT EXISTS(SELECT 1 FROM {} WHERE {}.id>done AND {}.id<=fill_end)", kFillTable, row, row);
}

// The statements that put one event in, or take it out, when `when` holds.
std::string added(std::string_view row, std::string_view when) {
  return fmt::format(
      "INSERT INTO {0}(bucket,day,time_type,event_time,{1},events) SELECT {2},{3},typeof({4}.event_time),"
      "{4}.event_time,{5},1 WHERE {6} ON CONFLICT({7}) DO UPDATE SET events=events+1;"
      "INSERT INTO {8}({9},events) SELECT {10},1 WHERE {6} ON CONFLICT({11}) DO UPDATE SET events=events+1;"
      "INSERT INTO {12}(g,rest,id,h) SELECT {13},{14},{4}.id,{15} WHERE {6};",
      kGroupsTable, list(kGroupColumns), bucket(row), day(row), row, list(kGroupColumns, row), when, group_key(),
      kHoldersTable, list(kHolderColumns), list(kHolderColumns, row), keys(kHolderColumns), kKeysTable,
      group_of(row), rest(row), holder_of(row));
}

std::string removed(std::string_view row, std::string_view when) {
  return fmt::format(
      "DELETE FROM {0} WHERE g={1} AND rest={2} AND id={3}.id AND {4};"
      "UPDATE {5} SET events=events-1 WHERE bucket={6} AND day={7} AND time_type=typeof({3}.event_time) AND {8} AND {4};"
      "UPDATE {9} SET events=events-1 WHERE {10} AND {4};",
      kKeysTable, group_of(row), rest(row), row, when, kGroupsTable, bucket(row), day(row), same(kGroupColumns, row),
      kHoldersTable, same(kHolderColumns, row));
}

std::string any_changed() {
  std::string out = "OLD.id IS NOT NEW.id OR OLD.created_at IS NOT NEW.created_at OR OLD.event_time IS NOT NEW.event_time";
  for (std::string_view c : kGroupColumns) out += fmt::format(" OR OLD.{0} IS NOT NEW.{0}", c);
  for (std::string_view c : kHolderColumns) out += fmt::format(" OR OLD.{0} IS NOT NEW.{0}", c);
  return out;
}

// The tables, indexes and triggers, each IF NOT EXISTS, in the order they are made.
std::vector<std::string> made_sql() {
  std::vector<std::string> out;
  // Columns without a declared type keep each value as the event holds it.
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(id INTEGER PRIMARY KEY,bucket NOT NULL,day NOT NULL,time_type NOT NULL,"
      "event_time,source_device,device_name_snapshot,node,door_name_snapshot,area_snapshot,"
      "device_direction_snapshot,func_code,event_name,deny_reason_snapshot,events INTEGER NOT NULL)",
      kGroupsTable));
  out.push_back(fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {0}_key ON {0}({1})", kGroupsTable, group_key()));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(id INTEGER PRIMARY KEY,user_no,name_snapshot,alias_snapshot,emp_id_snapshot,"
      "dept_name_snapshot,title_snapshot,dept_id_snapshot,card_tag,card_display,events INTEGER NOT NULL)",
      kHoldersTable));
  out.push_back(fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {0}_key ON {0}({1})", kHoldersTable, keys(kHolderColumns)));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(g INTEGER NOT NULL,rest NOT NULL,id INTEGER NOT NULL,h INTEGER NOT NULL,"
      "PRIMARY KEY(g,rest,id)) WITHOUT ROWID",
      kKeysTable));
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}(h,g)", kKeysByHolder, kKeysTable));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(id INTEGER PRIMARY KEY CHECK(id=1),done INTEGER NOT NULL,fill_end INTEGER NOT NULL)",
      kFillTable));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON access_events WHEN {1} BEGIN {2} END",
                            kKeysTable, kept("NEW"), added("NEW", "1")));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON access_events WHEN {1} BEGIN {2} END",
                            kKeysTable, kept("OLD"), removed("OLD", "1")));
  out.push_back(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF id,created_at,event_time,{1},{2} ON access_events "
      "WHEN {3} BEGIN {4} {5} END",
      kKeysTable, list(kGroupColumns), list(kHolderColumns), any_changed(), removed("OLD", kept("OLD")),
      added("NEW", kept("NEW"))));
  return out;
}

db::Result<std::int64_t> count_present(db::Db& db, std::initializer_list<std::string_view> names) {
  std::int64_t n = 0;
  for (std::string_view name : names) {
    auto v = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name=?1", name);
    if (!v) return std::unexpected(v.error());
    n += v->value_or(0);
  }
  return n;
}

// The fill's statements over the events with ids in (?1, ?2].
std::vector<std::string> fill_sql() {
  const std::string range = "e.id>?1 AND e.id<=?2";
  return {
      fmt::format("INSERT INTO {0}(bucket,day,time_type,event_time,{1},events) SELECT {2},{3},typeof(e.event_time),"
                  "e.event_time,{4},COUNT(*) FROM access_events e WHERE {5} GROUP BY {2},{3},typeof(e.event_time),{6} "
                  "ON CONFLICT({7}) DO UPDATE SET events=events+excluded.events",
                  kGroupsTable, list(kGroupColumns), bucket("e"), day("e"), list(kGroupColumns, "e"), range,
                  keys(kGroupColumns, "e"), group_key()),
      fmt::format("INSERT INTO {0}({1},events) SELECT {2},COUNT(*) FROM access_events e WHERE {3} GROUP BY {4} "
                  "ON CONFLICT({5}) DO UPDATE SET events=events+excluded.events",
                  kHoldersTable, list(kHolderColumns), list(kHolderColumns, "e"), range, keys(kHolderColumns, "e"),
                  keys(kHolderColumns)),
      fmt::format("INSERT INTO {0}(g,rest,id,h) SELECT {1},{2},e.id,{3} FROM access_events e WHERE {4}", kKeysTable,
                  group_of("e"), rest("e"), holder_of("e"), range),
  };
}

}  // namespace

db::Status keep_tables(db::Db& db) {
  for (std::string_view trigger : kEarlierTriggers)
    if (auto s = db.exec(fmt::format("DROP TRIGGER IF EXISTS {}", trigger)); !s) return s;
  auto present = count_present(db, {kGroupsTable, kHoldersTable, kKeysTable, kFillTable});
  if (!present) return std::unexpected(present.error());
  if (*present != 4) {
    // What is kept only holds together whole: anything short of that is made again, and filled.
    for (const char* trigger : {"insert", "delete", "update"})
      if (auto s = db.exec(fmt::format("DROP TRIGGER IF EXISTS {}_{}", kKeysTable, trigger)); !s) return s;
    for (std::string_view table : {kGroupsTable, kHoldersTable, kKeysTable, kFillTable})
      if (auto s = db.exec(fmt::format("DROP TABLE IF EXISTS {}", table)); !s) return s;
  }
  const std::vector<std::string> statements = made_sql();
  // The tables and indexes first, then the row that says what the fill has to do, then the triggers.
  for (std::size_t i = 0; i < 7; ++i)
    if (auto s = db.exec(statements[i]); !s) return s;
  if (*present != 4)
    if (auto s = db.exec(fmt::format("INSERT INTO {}(id,done,fill_end) SELECT 1,0,COALESCE(MAX(id),0) FROM access_events",
                                     kFillTable));
        !s)
      return s;
  for (std::size_t i = 7; i < statements.size(); ++i)
    if (auto s = db.exec(statements[i]); !s) return s;
  return {};
}

db::Result<bool> tables_complete(db::Db& db) {
  auto present = count_present(db, {kFillTable});
  if (!present) return std::unexpected(present.error());
  if (*present == 0) return false;
  auto v = db.query_int_cached(fmt::format("SELECT done>=fill_end FROM {} WHERE id=1", kFillTable));
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

namespace {

// The first earlier form still in the file, if any.
db::Result<const Earlier*> earlier_form(db::Db& db) {
  for (const Earlier& e : kEarlierForms) {
    auto there = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type=?1 AND name=?2", e.type, e.name);
    if (!there) return std::unexpected(there.error());
    if (there->value_or(0) != 0) return &e;
  }
  return nullptr;
}

db::Result<FillState> fill_state(db::Db& db) {
  auto present = count_present(db, {kFillTable});
  if (!present) return std::unexpected(present.error());
  if (*present == 0) return FillState{};
  auto row = db.query_rows(fmt::format("SELECT done,fill_end FROM {} WHERE id=1", kFillTable));
  if (!row) return std::unexpected(row.error());
  if (row->empty()) return FillState{};
  return FillState{(*row)[0][0].i, (*row)[0][1].i};
}

}  // namespace

db::Result<FillState> fill_step(db::Db& db, std::int64_t events) {
  // Looked at first without the write lock: most of the time there is nothing to do.
  {
    auto earlier = earlier_form(db);
    if (!earlier) return std::unexpected(earlier.error());
    auto state = fill_state(db);
    if (!state) return std::unexpected(state.error());
    if (!*earlier && state->complete()) return *state;
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  auto earlier = earlier_form(db);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) {
    const Earlier& e = **earlier;
    if (auto s = db.exec(fmt::format("DROP {} IF EXISTS {}", e.type == "index" ? "INDEX" : "TABLE", e.name)); !s)
      return std::unexpected(s.error());
    if (auto s = tx->commit(); !s) return std::unexpected(s.error());
    return FillState{0, 1};  // not complete: the next step looks again
  }
  auto read = fill_state(db);
  if (!read) return std::unexpected(read.error());
  FillState state = *read;
  if (state.complete()) return state;
  // Up to the `events`-th event past the last step, by id: ids of removed events take no time.
  auto upto = db.query_int("SELECT id FROM access_events WHERE id>?1 AND id<=?2 ORDER BY id LIMIT 1 OFFSET ?3",
                           state.done, state.end, std::max<std::int64_t>(events, 1) - 1);
  if (!upto) return std::unexpected(upto.error());
  const std::int64_t to = upto->value_or(state.end);
  for (const std::string& sql : fill_sql())
    if (auto r = db.run(sql, state.done, to); !r) return std::unexpected(r.error());
  if (auto r = db.run(fmt::format("UPDATE {} SET done=?1 WHERE id=1", kFillTable), to); !r)
    return std::unexpected(r.error());
  if (auto s = tx->commit(); !s) return std::unexpected(s.error());
  state.done = to;
  return state;
}

void keep_filling(const db::Connect& connect) {
  std::int64_t step = kFirstStep;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    db::Result<FillState> state = std::unexpected(db::Error{});
    if (auto db = connect(); !db) {
      state = std::unexpected(db.error());
    } else {
      state = fill_step(*db, step);
    }
    if (!state) {
      fmt::print(stderr, fmt::runtime(kFillFailedText), state.error().display());
      std::fflush(stderr);
      std::this_thread::sleep_for(kAfterFailure);
      continue;
    }
    if (state->complete()) {
      std::this_thread::sleep_for(kLookAgain);
      continue;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > kStepAim * 3 / 2) step = std::max(kLeastStep, step / 2);
    if (took < kStepAim / 2) step = std::min(kMostStep, step * 2);
    std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(took / 2, kLeastPause));
  }
}

}  // namespace access_log
