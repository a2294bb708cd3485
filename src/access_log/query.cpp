/*
 * Turns a log filter into a total and one window of full rows, in two phases: first the window's
 * keys (source, id, number), then the records behind them. select_window drives both: select_keys
 * takes the keys from walk_plan when tables_complete says so and otherwise from listed_count and
 * listed_keys, and rows_of loads the rows and restores key order. Events and commands are separate
 * sources whose ids may coincide, so src travels with each id. count_access_log and
 * fetch_access_log_rows normalise the caller's filter before they query.
 */
#include "access_log/query.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "access_log/log_plan.h"
#include "access_log/log_sql.h"
#include "access_log/log_tables.h"
#include "access_log/log_walk.h"
#include "base/strings.h"

namespace access_log {
namespace {

// The only values normalize_filter lets through in the exclude list.
constexpr std::array<std::string_view, 4> kKinds = {"pass", "remote", "device", "system"};

using Key = RecordKey;

// When this holds, listed_keys can work record numbers out from positions instead of numbering the
// whole result in SQL.
bool seq_order(std::string_view order) { return sort_column(order) == SortColumn::seq; }

// The count as the log's own queries answer it.
db::Result<std::int64_t> listed_count(db::Db& db, const NormalizedFilter& f) {
  std::int64_t total = 0;
  // listed_keys applies the same where_clause to the same two sources, so this sum is also the
  // range its positions run over.
  for (const Fields* x : {&event_fields(), &command_fields()}) {
    Sql q;
    q << "SELECT count(*) FROM " << x->from_table;
    where_clause(*x, f, q);
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (*r) total += st->int64(0);
  }
  return std::max<std::int64_t>(total, 0);
}

// The window as the log's own queries answer it: which records fill it, numbered among the
// records the filter keeps.
db::Result<std::vector<Key>> listed_keys(db::Db& db, const NormalizedFilter& f, std::int64_t limit, std::int64_t offset,
                                         std::int64_t total) {
  std::vector<Key> keys;
  if (limit <= 0) return keys;
  const Fields* sources[] = {&event_fields(), &command_fields()};
  Sql q;
  if (seq_order(f.order)) {
    // The numbers follow from the position; the far half of a long list is read from its other end.
    bool desc = f.descending;
    std::int64_t off = offset, lim = limit;
    // A window past the middle is read from the other end, so fewer rows are skipped. With total
    // 10, offset 8 and limit 5, lim becomes 2, off becomes 10 - 8 - 2 = 0 and the direction turns
    // round. Without cutting lim to what is left, off would be -3.
    const bool flip = total > 0 && offset > total / 2;
    if (flip) {
      if (offset >= total) return keys;
      lim = std::min(limit, total - offset);
      off = total - offset - lim;
      desc = !desc;
    }
    const char* dir = desc ? " DESC" : "";
    for (int i = 0; i < 2; ++i) {
      const Fields& x = *sources[i];
      q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded
        << " AS rec FROM " << x.from_table;
      where_clause(x, f, q);
    }
    // Columns 3, 1 and 2 are rec, src and id. The direction applies to all three, so the flipped
    // order is the exact reverse of the normal one, ties included.
    q << fmt::format(" ORDER BY 3{0},1{0},2{0} LIMIT ", dir);
    q.bind(lim) << " OFFSET ";
    q.bind(off);
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto stepped = each_row(*st, [&](const db::Stmt&) {
      keys.push_back({static_cast<int>(st->int64(0)), st->int64(1), 0});
    });
    if (!stepped) return std::unexpected(stepped.error());
    if (flip) std::reverse(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto pos = offset + static_cast<std::int64_t>(i);
      // A record keeps its number whichever way the list runs: with total 10 and offset 3, the
      // first row gets 4 ascending and 10 - 3 = 7 descending.
      keys[i].seq = f.descending ? total - pos : pos + 1;
    }
    return keys;
  }
  // Here the display order differs from the numbering order, so the inner query numbers every kept
  // record by rec, src, id before the outer one sorts and cuts the window.
  q << "SELECT src,id,seq FROM (SELECT src,id,t,dt,nm,un,ROW_NUMBER() OVER (ORDER BY rec,src,id) AS seq FROM (";
  for (int i = 0; i < 2; ++i) {
    const Fields& x = *sources[i];
    q << (i ? " UNION ALL " : "") << "SELECT " << x.src << " AS src," << x.id << " AS id," << x.recorded << " AS rec,"
      << x.time << " AS t," << x.door_text << " AS dt," << x.name << " AS nm," << x.user_no << " AS un FROM "
      << x.from_table;
    where_clause(x, f, q);
  }
  const char* dir = f.descending ? " DESC" : "";
  // Blank doors, blank names and user number 0 come last in both directions, because the leading
  // test (0 when filled, 1 when blank) never takes DESC. The closing seq settles ties, so
  // neighbouring windows neither repeat nor skip a record.
  q << ")) ORDER BY ";
  if (f.order == "date" || f.order == "time")
    q << fmt::format("t{0},seq{0}", dir);
  else if (f.order == "door")
    q << fmt::format("(dt=''),dt COLLATE NOCASE{},seq", dir);
  else if (f.order == "name")
    q << fmt::format("(nm=''),nm COLLATE NOCASE{},seq", dir);
  else
    q << fmt::format("(un=0),un{},seq", dir);
  q << " LIMIT ";
  q.bind(limit) << " OFFSET ";
  q.bind(offset);
  auto st = prepared(db, q);
  if (!st) return std::unexpected(st.error());
  auto stepped = each_row(*st, [&](const db::Stmt&) {
    keys.push_back({static_cast<int>(st->int64(0)), st->int64(1), st->int64(2)});
  });
  if (!stepped) return std::unexpected(stepped.error());
  return keys;
}

// Phase two: the full records of the given ids of one source.
db::Status fill_rows(db::Db& db, const Fields& x, const std::vector<std::int64_t>& ids,
                     std::map<std::int64_t, AccessLogRow>& out) {
  // One statement takes at most kIdsPerStatement ids; with a batch of 500, 1200 ids would go as
  // 500, 500 and 200. No ids means no statement at all.
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    Sql q;
    // The reader below takes these columns by position, so a column added or moved here must be
    // added or moved there too.
    q << "SELECT " << x.id << ',' << x.time << ',' << x.node << ',' << x.user_no << ',' << x.card << ',' << x.name << ','
      << x.alias << ',' << x.emp_id << ',' << x.dept << ',' << x.title << ',' << x.dept_id << ',' << x.event << ','
      << x.source_device << ',' << x.device_name << ',' << x.source_known << ',' << x.func_code << ',' << x.card_owner
      << ",(SELECT COALESCE(n.name,'') FROM users n WHERE n.user_no=" << x.card_owner << ")," << x.origin << ','
      << x.area << ',' << x.direction << ',' << x.door_name << ',' << x.reason << ',' << x.kind << ',' << x.orphan
      << ",(SELECT COALESCE(dd.name,'') FROM person_identity pi JOIN hr_person_assignments pa ON pa.person_id=pi.id "
         "JOIN hr_departments dd ON dd.id=pa.department_id WHERE pi.user_no="
      << x.card_owner
      << " AND pi.retired_at IS NULL),COALESCE((SELECT ua.mode IS NULL OR ua.mode=0 OR ua.group_id IS NULL FROM users n "
         "LEFT JOIN user_access ua ON ua.user_no=n.user_no WHERE n.user_no="
      << x.card_owner << "),0)"
      << " FROM " << x.from_table << " WHERE " << x.id << " IN (";
    q.bind_list(std::span(ids).subspan(at, std::min(ids.size() - at, kIdsPerStatement))) << ')';
    auto st = prepared(db, q);
    if (!st) return std::unexpected(st.error());
    auto stepped = each_row(*st, [&](const db::Stmt&) {
      AccessLogRow row;
      int c = 0;
      row.id = st->int64(c++);
      row.time = st->text(c++);
      row.node = st->int64(c++);
      row.user_no = st->int64(c++);
      row.card = st->text(c++);
      row.name = st->text(c++);
      row.alias = st->text(c++);
      row.emp_id = st->text(c++);
      row.dept = st->text(c++);
      row.title = st->text(c++);
      row.dept_id = st->int64(c++);
      row.event = st->text(c++);
      row.source_device = st->text(c++);
      row.device_name = st->text(c++);
      row.source_known = st->int64(c++) != 0;
      row.func_code = st->int64(c++);
      row.card_owner = st->int64(c++);
      row.card_owner_name = st->text(c++);
      row.origin = st->text(c++);
      row.area = st->text(c++);
      row.direction = st->text(c++);
      row.door_name = st->text(c++);
      row.reason = st->text(c++);
      row.kind = st->text(c++);
      row.orphan = st->int64(c++) != 0;
      row.card_owner_dept = st->text(c++);
      // True also for a holder without a user_access row, since the LEFT JOIN leaves mode NULL.
      // When no user has the number the subquery yields no row and COALESCE makes it 0.
      row.card_owner_blocked = st->int64(c++) != 0;
      out.emplace(row.id, std::move(row));
    });
    if (!stepped) return std::unexpected(stepped.error());
  }
  return {};
}


// Loads each source's ids together, then walks the keys again, because the batched rows arrive in
// no promised order. src indexes both arrays and must be 0 for events and 1 for commands.
db::Result<std::vector<AccessLogRow>> rows_of(db::Db& db, const std::vector<Key>& keys) {
  std::vector<std::int64_t> ids[2];
  for (const Key& k : keys) ids[k.src].push_back(k.id);
  std::map<std::int64_t, AccessLogRow> found[2];
  if (auto s = fill_rows(db, event_fields(), ids[0], found[0]); !s) return std::unexpected(s.error());
  if (auto s = fill_rows(db, command_fields(), ids[1], found[1]); !s) return std::unexpected(s.error());
  std::vector<AccessLogRow> rows;
  rows.reserve(keys.size());
  for (const Key& k : keys) {
    auto it = found[k.src].find(k.id);
    // A record deleted between the two phases is left out rather than shown empty.
    if (it == found[k.src].end()) continue;
    // The number comes from the key, as fill_rows does not know it. The row is moved out of the
    // map, so a key may occur only once in the list.
    it->second.seq = k.seq;
    rows.push_back(std::move(it->second));
  }
  return rows;
}


// The count and the window's numbered keys: off what is kept beside the events once every event
// is in, else through the log's own queries.
db::Result<Walked> select_keys(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                               const std::function<std::int64_t(std::int64_t total)>& offset_of) {
  auto kept = tables_complete(db);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) {
    auto plan = make_plan(db, f);
    if (!plan) return std::unexpected(plan.error());
    return walk_plan(db, *plan, limit, offset_of);
  }
  Walked w;
  auto total = listed_count(db, f);
  if (!total) return std::unexpected(total.error());
  w.total = *total;
  // The offset can depend on the total, so it is asked for only after counting.
  const std::int64_t offset = offset_of(w.total);
  if (limit <= 0 || offset >= w.total) return w;
  auto keys = listed_keys(db, f, limit, offset, w.total);
  if (!keys) return std::unexpected(keys.error());
  w.keys = std::move(*keys);
  return w;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_space(s)); }

}  // namespace

// Drops every character but digits and commas before splitting, so "1 2,x3" reads as 12 and 3. The
// leading flag records that something was left, even a lone comma that yields no number.
NumberList read_number_list(std::string_view text) {
  std::string kept;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == ',') kept += c;
  NumberList list{!kept.empty(), {}};
  for (std::string_view piece : base::split(kept, ',')) {
    // Any 18 digits fit a signed 64-bit integer, while 19 may not, so longer pieces are skipped
    // and the parse below can be dereferenced. "0" and "12" count as plain, "007" is kept as 7 but
    // not plain.
    if (piece.empty() || piece.size() > 18) continue;
    list.numbers.push_back({*base::parse_i64(piece), piece.size() == 1 || piece[0] != '0'});
  }
  return list;
}

// A list of 5,007,12 gives "5,12".
std::string plain_list_text(const NumberList& list) {
  std::string out;
  for (const NumberList::Number& n : list.numbers) {
    if (!n.plain) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(n.value);
  }
  return out;
}

// Gives the queries one spelling per meaning: an empty origin or result becomes "all", and a
// direction other than "in" or "out" becomes empty.
NormalizedFilter normalize_filter(const AccessLogFilter& in) {
  NormalizedFilter f;
  f.from = base::format_date_or_blank(in.from);
  f.to = base::format_date_or_blank(in.to);
  f.device = trimmed(in.device);
  f.devices = trimmed(in.devices);
  f.keyword = trimmed(in.q);
  f.origin = trimmed(in.origin);
  if (f.origin.empty()) f.origin = "all";
  f.user_no = in.user_no;
  f.area = trimmed(in.area);
  f.result = trimmed(in.result);
  if (f.result.empty()) f.result = "all";
  f.dept = in.dept;
  f.direction = trimmed(in.direction);
  if (f.direction != "in" && f.direction != "out") f.direction.clear();
  std::string_view rest = in.exclude;
  // Walks the comma-separated parts, the last one included, which find reports as npos. "pass,
  // door,pass" leaves just "pass": unknown kinds and repeats are dropped.
  for (;;) {
    const auto comma = rest.find(',');
    const std::string part = trimmed(rest.substr(0, comma));
    if (std::find(kKinds.begin(), kKinds.end(), part) != kKinds.end() &&
        std::find(f.exclude.begin(), f.exclude.end(), part) == f.exclude.end())
      f.exclude.push_back(part);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  f.card = trimmed(in.card);
  f.users = in.users;
  // Zero stands for an absent bound, so negative values fold into it.
  f.user_from = in.user_from >= 1 ? in.user_from : 0;
  f.user_to = in.user_to >= 1 ? in.user_to : 0;
  f.depts = in.depts;
  f.descending = in.sort == "desc";
  f.order = in.order;
  return f;
}

db::Result<Window> select_window(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                                 const std::function<std::int64_t(std::int64_t total)>& offset_of) {
  auto selected = select_keys(db, f, limit, offset_of);
  if (!selected) return std::unexpected(selected.error());
  Window w;
  w.total = std::max<std::int64_t>(selected->total, 0);
  auto rows = rows_of(db, selected->keys);
  if (!rows) return std::unexpected(rows.error());
  w.rows = std::move(*rows);
  return w;
}

// A limit of 0 stops the listing path after the count, and with no keys rows_of runs no statement.
db::Result<std::int64_t> count_rows(db::Db& db, const NormalizedFilter& f) {
  auto w = select_window(db, f, 0, [](std::int64_t) { return 0; });
  if (!w) return std::unexpected(w.error());
  return w->total;
}

db::Result<std::int64_t> count_access_log(db::Db& db, const AccessLogFilter& filter) {
  return count_rows(db, normalize_filter(filter));
}

// The offset is used as given, whatever the total turns out to be.
db::Result<std::vector<AccessLogRow>> fetch_access_log_rows(db::Db& db, const AccessLogFilter& filter,
                                                            std::int64_t limit, std::int64_t offset) {
  auto w = select_window(db, normalize_filter(filter), limit, [&](std::int64_t) { return offset; });
  if (!w) return std::unexpected(w.error());
  return std::move(w->rows);
}

}  // namespace access_log
