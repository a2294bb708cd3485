#include "access_log/log_tables.h"

#include <cctype>

#include <fmt/format.h>

#include "access_log/log_sql.h"

namespace access_log {
namespace {

// NULL kept apart from every value in a unique key, where NULLs never meet.
std::string keyed(std::string_view column, std::string_view alias = "") {
  return fmt::format("COALESCE({}{},x'00')", alias.empty() ? "" : std::string(alias) + ".", column);
}

template <std::size_t N>
std::string list(const std::string_view (&columns)[N], std::string_view prefix = "") {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}{}{}", i ? "," : "", prefix, columns[i]);
  return out;
}

template <std::size_t N>
std::string keys(const std::string_view (&columns)[N], std::string_view alias = "") {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? "," : "") + keyed(columns[i], alias);
  return out;
}

// "k1=OLD-k1 AND …" over the unique key.
template <std::size_t N>
std::string same_key(const std::string_view (&columns)[N], std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? " AND " : "") + keyed(columns[i]) + "=" + keyed(columns[i], row);
  return out;
}

template <std::size_t N>
std::string any_changed(const std::string_view (&columns)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}OLD.{} IS NOT NEW.{}", i ? " OR " : "", columns[i], columns[i]);
  return out;
}

constexpr std::string_view kDay = "COALESCE(substr({0}.event_time,1,10),'')";

std::string day_of(std::string_view row) { return fmt::format(kDay, row); }

std::string groups_key() { return "day," + keys(kGroupColumns); }

std::string group_added(std::string_view row) {
  return fmt::format(
      "INSERT INTO {0}(day,{1},events,untimed) VALUES({2},{3},1,{4}.event_time IS NULL) ON CONFLICT({5}) "
      "DO UPDATE SET events=events+1,untimed=untimed+excluded.untimed;",
      kGroupsTable, list(kGroupColumns), day_of(row), list(kGroupColumns, std::string(row) + "."), row, groups_key());
}

std::string group_removed(std::string_view row) {
  return fmt::format("UPDATE {0} SET events=events-1,untimed=untimed-({1}.event_time IS NULL) WHERE day={2} AND {3};",
                     kGroupsTable, row, day_of(row), same_key(kGroupColumns, row));
}

template <std::size_t N>
std::string entry_added(std::string_view table, const std::string_view (&columns)[N], std::string_view row) {
  return fmt::format("INSERT OR IGNORE INTO {}({}) VALUES({});", table, list(columns), list(columns, std::string(row) + "."));
}

// The index of one sort column: its value on a record, then the log's own order.
std::string sort_index(std::string_view name, const std::string& key, std::string_view collate, const std::string& where) {
  const Fields& x = event_fields();
  return fmt::format("CREATE INDEX IF NOT EXISTS {} ON access_events({}{},{},id){}", name, over(key, ""), collate,
                     over(x.recorded, ""), where.empty() ? "" : " WHERE " + where);
}

db::Result<bool> table_exists(db::Db& db, std::string_view name) {
  auto n = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", std::string(name));
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

}  // namespace

std::string over(std::string_view expr, std::string_view alias) {
  std::string out;
  const std::string to = alias.empty() ? "" : std::string(alias) + ".";
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(expr[i - 1])) || expr[i - 1] == '_' ||
                                        static_cast<unsigned char>(expr[i - 1]) >= 0x80);
    if (word_start && expr.compare(i, 2, "e.") == 0) {
      out += to;
      ++i;
    } else {
      out += expr[i];
    }
  }
  return out;
}

std::vector<std::string> kept_tables_sql() {
  const Fields& x = event_fields();
  std::vector<std::string> out;
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(day TEXT NOT NULL,source_device TEXT,device_name_snapshot TEXT,node INTEGER,"
      "door_name_snapshot TEXT,area_snapshot TEXT,device_direction_snapshot TEXT,func_code INTEGER,event_name TEXT,"
      "deny_reason_snapshot TEXT,events INTEGER NOT NULL,untimed INTEGER NOT NULL)",
      kGroupsTable));
  out.push_back(fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {0}_key ON {0}({1})", kGroupsTable, groups_key()));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON access_events BEGIN {1} END",
                            kGroupsTable, group_added("NEW")));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON access_events BEGIN {1} END",
                            kGroupsTable, group_removed("OLD")));
  out.push_back(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF event_time,{1} ON access_events WHEN "
      "OLD.event_time IS NOT NEW.event_time OR {2} BEGIN {3} {4} END",
      kGroupsTable, list(kGroupColumns), any_changed(kGroupColumns), group_removed("OLD"), group_added("NEW")));
  out.push_back(fmt::format(
      "CREATE TABLE IF NOT EXISTS {}(user_no INTEGER,name_snapshot TEXT,alias_snapshot TEXT,emp_id_snapshot TEXT,"
      "dept_name_snapshot TEXT,title_snapshot TEXT,dept_id_snapshot INTEGER)",
      kPeopleTable));
  out.push_back(fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {0}_key ON {0}({1})", kPeopleTable, keys(kPeopleColumns)));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON access_events BEGIN {1} END",
                            kPeopleTable, entry_added(kPeopleTable, kPeopleColumns, "NEW")));
  out.push_back(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF {1} ON access_events WHEN {2} BEGIN {3} END",
      kPeopleTable, list(kPeopleColumns), any_changed(kPeopleColumns), entry_added(kPeopleTable, kPeopleColumns, "NEW")));
  out.push_back(fmt::format("CREATE TABLE IF NOT EXISTS {}(card_tag INTEGER,card_display TEXT,user_no INTEGER)", kCardsTable));
  out.push_back(fmt::format("CREATE UNIQUE INDEX IF NOT EXISTS {0}_key ON {0}({1})", kCardsTable, keys(kCardColumns)));
  out.push_back(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON access_events BEGIN {1} END",
                            kCardsTable, entry_added(kCardsTable, kCardColumns, "NEW")));
  out.push_back(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF {1} ON access_events WHEN {2} BEGIN {3} END",
      kCardsTable, list(kCardColumns), any_changed(kCardColumns), entry_added(kCardsTable, kCardColumns, "NEW")));
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON access_events(card_tag) WHERE {}", kCardIndex, kUnownedCard));
  const std::string not_live = "NOT " + over(x.live, "");
  out.push_back(sort_index(kNameIndex, x.name_key, " COLLATE NOCASE", not_live));
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON access_events({},id) WHERE {} AND {}", kPositionlessIndex,
                            over(x.recorded, ""), not_live, over(kPositionless, "")));
  // The few records whose person follows the people register, which no other index keeps apart.
  out.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON access_events(id) WHERE {}", kLiveIndex, over(x.live, "")));
  return out;
}

db::Status keep_tables(db::Db& db) {
  // An earlier form: the cards without their positions, an index on every record's card, one on
  // the door text (the door sort reads the summary's counts of each door instead) and one on the
  // position (the people's position index of the events table serves that sort).
  for (const char* sql : {"DROP TRIGGER IF EXISTS access_event_cards_insert", "DROP TRIGGER IF EXISTS access_event_cards_update",
                          "DROP TABLE IF EXISTS access_event_cards", "DROP INDEX IF EXISTS access_events_card",
                          "DROP INDEX IF EXISTS access_events_by_door", "DROP INDEX IF EXISTS access_events_by_position"})
    if (auto s = db.exec(sql); !s) return s;
  bool present[3] = {};
  const std::string_view tables[] = {kGroupsTable, kPeopleTable, kCardsTable};
  for (int i = 0; i < 3; ++i) {
    auto p = table_exists(db, tables[i]);
    if (!p) return std::unexpected(p.error());
    present[i] = *p;
  }
  for (const std::string& sql : kept_tables_sql())
    if (auto s = db.exec(sql); !s) return s;
  if (!present[0])
    if (auto s = db.exec(fmt::format("INSERT INTO {0}(day,{1},events,untimed) SELECT {2},{1},COUNT(*),"
                                     "COUNT(*)-COUNT(event_time) FROM access_events e GROUP BY {2},{3}",
                                     kGroupsTable, list(kGroupColumns), day_of("e"), keys(kGroupColumns)));
        !s)
      return s;
  if (!present[1])
    if (auto s = db.exec(fmt::format("INSERT OR IGNORE INTO {0}({1}) SELECT DISTINCT {1} FROM access_events", kPeopleTable,
                                     list(kPeopleColumns)));
        !s)
      return s;
  if (!present[2])
    if (auto s = db.exec(fmt::format("INSERT OR IGNORE INTO {0}({1}) SELECT DISTINCT {1} FROM access_events", kCardsTable,
                                     list(kCardColumns)));
        !s)
      return s;
  return {};
}

}  // namespace access_log
