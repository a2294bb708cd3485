#include "access_log/log_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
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
      "INSERT INTO {12}(g,rest,id,h) SELECT {13},{14},{4}.id,{15} WHERE {6};"
      "INSERT INTO {16}(h,g,rest,id) SELECT {15},{13},{14},{4}.id WHERE {6};",
      kGroupsTable, list(kGroupColumns), bucket(row), day(row), row, list(kGroupColumns, row), when, group_key(),
      kHoldersTable, list(kHolderColumns), list(kHolderColumns, row), keys(kHolderColumns), kKeysTable,
      group_of(row), rest(row), holder_of(row), kHolderKeysTable);
}

std::string removed(std::string_view row, std::string_view when) {
  return fmt::format(
      "DELETE FROM {0} WHERE g={1} AND rest={2} AND id={3}.id AND {4};"
      "DELETE FROM {11} WHERE h={12} AND g={1} AND rest={2} AND id={3}.id AND {4};"
      "UPDATE {5} SET events=events-1 WHERE bucket={6} AND day={7} AND time_type=typeof({3}.event_time) AND {8} AND {4};"
      "UPDATE {9} SET events=events-1 WHERE {10} AND {4};",
      kKeysTable, group_of(row), rest(row), row, when, kGroupsTable, bucket(row), day(row), same(kGroupColumns, row),
      kHoldersTable, same(kHolderColumns, row), kHolderKeysTable, holder_of(row));
}

std::string any_changed() {
  std::string out = "OLD.id IS NOT NEW.id OR OLD.created_at IS NOT NEW.created_at OR OLD.event_time IS NOT NEW.event_time";
  for (std::string_view c : kGroupColumns) out += fmt::format(" OR OLD.{0} IS NOT NEW.{0}", c);
  for (std::string_view c : kHolderColumns) out += fmt::format(" OR OLD.{0} IS NOT NEW.{0}", c);
  return out;
}

constexpr std::string_view kTriggers[] = {"insert", "delete", "update"};

// The tables and indexes, each IF NOT EXISTS.
std::vector<std::string> tables_sql() {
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
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(h INTEGER NOT NULL,g INTEGER NOT NULL,rest NOT NULL,id INTEGER NOT NULL,"
      "PRIMARY KEY(h,g,rest,id)) WITHOUT ROWID",
      kHolderKeysTable));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(id INTEGER PRIMARY KEY CHECK(id=1),done INTEGER NOT NULL,fill_end INTEGER NOT NULL,"
      "runs INTEGER NOT NULL DEFAULT 0,merged_holder INTEGER,merged_group INTEGER NOT NULL DEFAULT 0,holders_end INTEGER)",
      kFillTable));
  return out;
}

std::vector<std::string> triggers_sql() {
  return {fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON access_events WHEN {1} BEGIN {2} END",
                      kKeysTable, kept("NEW"), added("NEW", "1")),
          fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON access_events WHEN {1} BEGIN {2} END",
                      kKeysTable, kept("OLD"), removed("OLD", "1")),
          fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF id,created_at,event_time,{1},{2} ON "
                      "access_events WHEN {3} BEGIN {4} {5} END",
                      kKeysTable, list(kGroupColumns), list(kHolderColumns), any_changed(), removed("OLD", kept("OLD")),
                      added("NEW", kept("NEW")))};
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

// The fill's statements over the events with ids in (?1, ?2]: the groups and holders met (a
// holder's events are counted when it is merged), the step's run of keys (?3) in holder order,
// and the keys in group order from it.
std::vector<std::string> fill_sql() {
  const std::string range = "e.id>?1 AND e.id<=?2";
  return {
      fmt::format("INSERT INTO {0}(bucket,day,time_type,event_time,{1},events) SELECT {2},{3},typeof(e.event_time),"
                  "e.event_time,{4},COUNT(*) FROM access_events e WHERE {5} GROUP BY {2},{3},typeof(e.event_time),{6} "
                  "ON CONFLICT({7}) DO UPDATE SET events=events+excluded.events",
                  kGroupsTable, list(kGroupColumns), bucket("e"), day("e"), list(kGroupColumns, "e"), range,
                  keys(kGroupColumns, "e"), group_key()),
      fmt::format("INSERT INTO {0}({1},events) SELECT {2},0 FROM access_events e WHERE {3} GROUP BY {4} "
                  "ON CONFLICT({5}) DO NOTHING",
                  kHoldersTable, list(kHolderColumns), list(kHolderColumns, "e"), range, keys(kHolderColumns, "e"),
                  keys(kHolderColumns)),
      fmt::format("INSERT INTO {0}(run,h,g,rest,id) SELECT ?3,{1},{2},{3},e.id FROM access_events e WHERE {4}",
                  kFillRunsTable, holder_of("e"), group_of("e"), rest("e"), range),
      fmt::format("INSERT INTO {0}(g,rest,id,h) SELECT g,rest,id,h FROM {1} WHERE run=?3", kKeysTable, kFillRunsTable),
  };
}

// The fill's state.
struct FillState {
  bool present = false;
  std::int64_t done = 0, end = 0, runs = 0;
  std::optional<std::int64_t> merged_holder, holders_end;
  std::int64_t merged_group = 0;
  bool filled() const { return done >= end; }
  bool merged() const { return holders_end && merged_holder && *merged_holder > *holders_end; }
};

db::Result<FillState> fill_state(db::Db& db) {
  auto present = count_present(db, {kFillTable});
  if (!present) return std::unexpected(present.error());
  FillState out;
  if (*present == 0) return out;
  auto row = db.query_rows(
      fmt::format("SELECT done,fill_end,runs,merged_holder,merged_group,holders_end FROM {} WHERE id=1", kFillTable));
  if (!row) return std::unexpected(row.error());
  if (row->empty()) return out;
  const db::Row& r = row->front();
  out.present = true;
  out.done = r[0].i;
  out.end = r[1].i;
  out.runs = r[2].i;
  if (!r[3].is_null()) out.merged_holder = r[3].i;
  out.merged_group = r[4].i;
  if (!r[5].is_null()) out.holders_end = r[5].i;
  return out;
}

// The first earlier form, or the runs once merged, still in the file; none when neither is.
db::Result<std::optional<Earlier>> droppable(db::Db& db, const FillState& state) {
  for (const Earlier& e : kEarlierForms) {
    auto there = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type=?1 AND name=?2", e.type, e.name);
    if (!there) return std::unexpected(there.error());
    if (there->value_or(0) != 0) return e;
  }
  if (state.present && state.filled() && state.merged()) {
    auto runs = count_present(db, {kFillRunsTable});
    if (!runs) return std::unexpected(runs.error());
    if (*runs) return Earlier{"table", kFillRunsTable};
  }
  return std::nullopt;
}

// "run IN (1, …, n)": every run, each seeked apart, so that a holder's keys are read run by run.
std::string every_run() {
  return "run IN (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n<?9) SELECT n FROM r)";
}

// Merges the runs' keys of holders [from, to), or of holder `from` and groups (after, upto], into
// the holders' keys: those the groups' keys still hold (the others were changed or removed since,
// and the triggers put their new keys in).
db::Status merge(db::Db& db, const FillState& state, std::int64_t from, std::int64_t to, std::int64_t after,
                 std::int64_t upto) {
  const bool within = upto > 0;
  const std::string range = within ? "s.h=?1 AND s.g>?3 AND s.g<=?4" : "s.h>=?1 AND s.h<?2";
  auto r = db.run(fmt::format("INSERT OR IGNORE INTO {0}(h,g,rest,id) SELECT s.h,s.g,s.rest,s.id FROM {1} s WHERE {2} "
                              "AND {3} AND EXISTS(SELECT 1 FROM {4} t WHERE t.g=s.g AND t.rest=s.rest AND t.id=s.id "
                              "AND t.h=s.h)",
                              kHolderKeysTable, kFillRunsTable, every_run(), range, kKeysTable),
                  from, to, after, upto, nullptr, nullptr, nullptr, nullptr, state.runs);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::int64_t> run_keys(db::Db& db, const FillState& state, std::int64_t from, std::int64_t to,
                                  std::int64_t after, std::int64_t upto) {
  const bool within = upto > 0;
  const std::string range = within ? "h=?1 AND g>?3 AND g<=?4" : "h>=?1 AND h<?2";
  auto n = db.query_int(fmt::format("SELECT count(*) FROM {} WHERE {} AND {}", kFillRunsTable, every_run(), range), from,
                        to, after, upto, nullptr, nullptr, nullptr, nullptr, state.runs);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// Each merged holder's events, counted off its keys.
db::Status count_merged(db::Db& db, std::int64_t from, std::int64_t to) {
  auto r = db.run(fmt::format("UPDATE {0} SET events=(SELECT count(*) FROM {1} k WHERE k.h={0}.id) WHERE id>=?1 AND id<?2",
                              kHoldersTable, kHolderKeysTable),
                  from, to);
  if (!r) return std::unexpected(r.error());
  return {};
}

// One merging step of about `budget` keys: whole holders while they are small, a large one group
// range after group range.
db::Status merge_step(db::Db& db, const FillState& state, std::int64_t budget) {
  const std::int64_t from = *state.merged_holder;
  const std::int64_t end = *state.holders_end + 1;
  auto most_group = db.query_int(fmt::format("SELECT COALESCE(MAX(id),0) FROM {}", kGroupsTable));
  if (!most_group) return std::unexpected(most_group.error());
  const std::int64_t groups = most_group->value_or(0);
  const auto advance = [&](std::int64_t holder, std::int64_t group) {
    auto r = db.run(fmt::format("UPDATE {} SET merged_holder=?1,merged_group=?2 WHERE id=1", kFillTable), holder, group);
    if (!r) return db::Status(std::unexpected(r.error()));
    return db::Status();
  };
  if (state.merged_group == 0) {
    // As many holders as hold about the budget's keys, a holder at the least.
    std::int64_t span = std::max<std::int64_t>(1, budget * std::max<std::int64_t>(*state.holders_end, 1) /
                                                       std::max<std::int64_t>(state.end, 1));
    for (;;) {
      const std::int64_t to = std::min(end, from + span);
      auto n = run_keys(db, state, from, to, 0, 0);
      if (!n) return std::unexpected(n.error());
      if (*n <= 2 * budget) {
        if (auto s = merge(db, state, from, to, 0, 0); !s) return s;
        if (auto s = count_merged(db, from, to); !s) return s;
        return advance(to, 0);
      }
      if (span == 1) break;
      span /= 2;
    }
  }
  // One holder with more keys than a step holds: its groups a range at a time.
  std::int64_t after = state.merged_group, span = std::max<std::int64_t>(1, groups / 64);
  for (;;) {
    const std::int64_t upto = std::min(groups, after + span);
    auto n = run_keys(db, state, from, from + 1, after, upto);
    if (!n) return std::unexpected(n.error());
    if (*n <= 2 * budget || span == 1) {
      if (auto s = merge(db, state, from, from + 1, after, upto); !s) return s;
      if (upto < groups) return advance(from, upto);
      if (auto s = count_merged(db, from, from + 1); !s) return s;
      return advance(from + 1, 0);
    }
    span /= 2;
  }
}

}  // namespace

db::Status keep_tables(db::Db& db) {
  for (std::string_view trigger : kEarlierTriggers)
    if (auto s = db.exec(fmt::format("DROP TRIGGER IF EXISTS {}", trigger)); !s) return s;
  auto present = count_present(db, {kGroupsTable, kHoldersTable, kKeysTable, kHolderKeysTable, kFillTable});
  if (!present) return std::unexpected(present.error());
  const bool whole = *present == 5;
  if (!whole) {
    // What is kept only holds together whole: anything short of that is made again, and filled.
    for (std::string_view trigger : kTriggers)
      if (auto s = db.exec(fmt::format("DROP TRIGGER IF EXISTS {}_{}", kKeysTable, trigger)); !s) return s;
    for (std::string_view table : {kGroupsTable, kHoldersTable, kKeysTable, kHolderKeysTable, kFillTable, kFillRunsTable})
      if (auto s = db.exec(fmt::format("DROP TABLE IF EXISTS {}", table)); !s) return s;
  }
  for (const std::string& sql : tables_sql())
    if (auto s = db.exec(sql); !s) return s;
  if (!whole) {
    auto last = db.query_int("SELECT COALESCE(MAX(id),0) FROM access_events");
    if (!last) return std::unexpected(last.error());
    const std::int64_t end = last->value_or(0);
    // A file without events has nothing to fill.
    auto r = end > 0 ? db.run(fmt::format("INSERT INTO {}(id,done,fill_end) VALUES(1,0,?1)", kFillTable), end)
                     : db.run(fmt::format("INSERT INTO {}(id,done,fill_end,merged_holder,merged_group,holders_end) "
                                          "VALUES(1,0,0,1,0,0)",
                                          kFillTable));
    if (!r) return std::unexpected(r.error());
  }
  for (const std::string& sql : triggers_sql())
    if (auto s = db.exec(sql); !s) return s;
  return {};
}

db::Result<bool> tables_complete(db::Db& db) {
  auto present = count_present(db, {kFillTable});
  if (!present) return std::unexpected(present.error());
  if (*present == 0) return false;
  auto v = db.query_int_cached(fmt::format(
      "SELECT done>=fill_end AND holders_end IS NOT NULL AND merged_holder>holders_end FROM {} WHERE id=1", kFillTable));
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

db::Result<bool> fill_step(db::Db& db, std::int64_t events) {
  // Looked at first without the write lock: most of the time there is nothing to do.
  {
    auto state = fill_state(db);
    if (!state) return std::unexpected(state.error());
    auto drop = droppable(db, *state);
    if (!drop) return std::unexpected(drop.error());
    if (!*drop && (!state->present || (state->filled() && state->merged()))) return false;
    // Dropping reads every page of what goes: read beforehand, outside the write lock, they come
    // from memory then. Where the page statistics are not at hand the drop reads them itself.
    if (*drop) (void)db.query_int("SELECT count(*) FROM dbstat WHERE name=?1", (*drop)->name);
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  auto read = fill_state(db);
  if (!read) return std::unexpected(read.error());
  const FillState state = *read;
  auto drop = droppable(db, state);
  if (!drop) return std::unexpected(drop.error());
  if (*drop) {
    // What is dropped is kept elsewhere (the events) or is the fill's own: its pages need no
    // overwriting, which for a large index would hold the write lock for seconds.
    auto secure = db.query_int("PRAGMA secure_delete");
    if (!secure) return std::unexpected(secure.error());
    if (auto s = db.exec("PRAGMA secure_delete=FAST"); !s) return std::unexpected(s.error());
    auto s = db.exec(fmt::format("DROP {} IF EXISTS {}", (*drop)->type == "index" ? "INDEX" : "TABLE", (*drop)->name));
    if (auto r = db.exec(fmt::format("PRAGMA secure_delete={}", secure->value_or(1))); !r && s) s = r;
    if (!s) return std::unexpected(s.error());
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return true;
  }
  if (!state.present) return false;
  if (!state.filled()) {
    // Up to the `events`-th event past the last step, by id: ids of removed events take no time.
    auto upto = db.query_int("SELECT id FROM access_events WHERE id>?1 AND id<=?2 ORDER BY id LIMIT 1 OFFSET ?3",
                             state.done, state.end, std::max<std::int64_t>(events, 1) - 1);
    if (!upto) return std::unexpected(upto.error());
    const std::int64_t to = upto->value_or(state.end);
    const std::int64_t run = state.runs + 1;
    // Made by the fill's first step, so that opening a file never makes more than a new file has.
    if (auto s = db.exec(fmt::format("CREATE TABLE IF NOT EXISTS {}(run INTEGER NOT NULL,h INTEGER NOT NULL,"
                                     "g INTEGER NOT NULL,rest NOT NULL,id INTEGER NOT NULL,"
                                     "PRIMARY KEY(run,h,g,rest,id)) WITHOUT ROWID",
                                     kFillRunsTable));
        !s)
      return std::unexpected(s.error());
    const std::vector<std::string> statements = fill_sql();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      // The last two write the step's run.
      auto r = i < 2 ? db.run(statements[i], state.done, to) : db.run(statements[i], state.done, to, run);
      if (!r) return std::unexpected(r.error());
    }
    auto r = to >= state.end
                 ? db.run(fmt::format("UPDATE {0} SET done=?1,runs=?2,merged_holder=1,merged_group=0,"
                                      "holders_end=(SELECT COALESCE(MAX(id),0) FROM {1}) WHERE id=1",
                                      kFillTable, kHoldersTable),
                          to, run)
                 : db.run(fmt::format("UPDATE {} SET done=?1,runs=?2 WHERE id=1", kFillTable), to, run);
    if (!r) return std::unexpected(r.error());
  } else if (!state.merged()) {
    if (auto s = merge_step(db, state, events); !s) return std::unexpected(s.error());
  } else {
    return false;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

void keep_filling(const db::Connect& connect) {
  std::int64_t step = kFirstStep;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    db::Result<bool> worked = std::unexpected(db::Error{});
    if (auto db = connect(); !db) {
      worked = std::unexpected(db.error());
    } else {
      worked = fill_step(*db, step);
    }
    if (!worked) {
      fmt::print(stderr, fmt::runtime(kFillFailedText), worked.error().display());
      std::fflush(stderr);
      std::this_thread::sleep_for(kAfterFailure);
      continue;
    }
    if (!*worked) {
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
