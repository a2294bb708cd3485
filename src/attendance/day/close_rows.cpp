#include "attendance/day/close_rows.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "attendance/day/day_evaluation.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/evaluation_depth.h"
#include "base/json.h"
#include "base/json_text.h"
#include "crypto/sha256.h"

namespace attendance {

// Where each workbench row's text lies, by (person id, "YYYY-MM-DD"); the first row of a key is
// the one kept, as reading the document whole kept it.
struct CloseRowMap {
  std::shared_ptr<const std::string> text;
  std::map<std::pair<std::int64_t, std::string>, std::string_view, std::less<>> rows;
};

namespace {

using base::json::Value;

// From the index that holds every column but the snapshot.
constexpr std::string_view kCloseHeadSql =
    "SELECT version,snapshot_sha256 FROM attendance_period_closes INDEXED BY attendance_period_closes_head WHERE "
    "month=?1 AND status='closed' ORDER BY version DESC LIMIT 1";
constexpr std::string_view kCloseSnapshotSql =
    "SELECT snapshot_json FROM attendance_period_closes WHERE month=?1 AND status='closed' AND version=?2";
constexpr std::string_view kDailyRows = "daily_rows";
constexpr std::string_view kEngineText = "\"workbench_v1\"";

std::mutex g_snapshot_hook_mutex;
std::function<void()> g_snapshot_read_hook;

void run_snapshot_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_snapshot_hook_mutex);
    hook = g_snapshot_read_hook;
  }
  if (hook) hook();
}

// The text of a JSON string value without its quotes, read as the reader reads it when it holds
// an escape; none when the value is no string.
std::optional<std::string> string_value(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto read = base::json::parse(raw);
  if (!read || !read->is_string()) return std::nullopt;
  return std::move(read->text);
}

// A person id as Value::as_int64 reads one: a whole number that fits, else none.
std::optional<std::int64_t> whole_number(std::string_view raw) {
  if (!base::json::is_number_text(raw)) return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return out;
}

bool other_value(std::string_view raw) {
  return base::json::is_number_text(raw) || raw == "null" || raw == "true" || raw == "false" ||
         (!raw.empty() && (raw.front() == '"' || raw.front() == '{' || raw.front() == '['));
}

using RowKey = std::pair<std::int64_t, std::string>;

// What the evaluation takes of one row of daily_rows, as it lies in the text: the key of a
// workbench row, nothing for a row it passes over (another engine, no person, no date), or
// `unsure` for a row whose text alone cannot tell, which sends the document the long way.
struct RowTake {
  std::optional<RowKey> key;
  bool unsure = false;
};

// The members as written (empty when missing), with whether one of them is given twice: the
// reader refuses such a row, so the document goes the long way to have it say so.
RowTake row_take(std::string_view engine, std::string_view person, std::string_view date, bool repeated) {
  if (repeated) return {.unsure = true};
  if (engine != kEngineText) {
    if (engine.find('\\') == std::string_view::npos) return {};
    const auto e = string_value(engine);
    if (!e || *e != kWorkbenchEngine) return {};
  }
  const auto id = whole_number(person);
  if (!id) return {.unsure = !person.empty() && !other_value(person)};
  auto day = string_value(date);
  if (!day) return {};
  return {.key = RowKey{*id, std::move(*day)}};
}

// The rows of a snapshot found where they lie, for a text laid out as the close writes it
// (compact: no blank between tokens); none for any other layout, which is read whole instead.
std::optional<CloseRowMap> locate_rows(std::shared_ptr<const std::string> stored) {
  const std::string_view s = *stored;
  const auto at = [&](std::size_t p, char c) { return p < s.size() && s[p] == c; };
  // A value begins right where it may: a blank before it is another layout.
  const auto begins = [&](std::size_t p) {
    return p < s.size() && s[p] != ' ' && s[p] != '\t' && s[p] != '\n' && s[p] != '\r';
  };
  // Gives each member of the object that opens at `p` to f(name, where its value starts), which
  // answers where the value ends; the object's end, or none when it is not laid out as written.
  const auto members = [&](std::size_t p, auto&& f) -> std::optional<std::size_t> {
    ++p;
    if (at(p, '}')) return p + 1;
    while (at(p, '"')) {
      const std::size_t name_end = base::json::value_end(s, p);
      if (!at(name_end, ':')) return std::nullopt;
      const std::string_view name = s.substr(p + 1, name_end - p - 2);
      if (name.find('\\') != std::string_view::npos || !begins(name_end + 1)) return std::nullopt;
      const std::size_t end = f(name, name_end + 1);
      if (end <= name_end + 1) return std::nullopt;
      if (at(end, '}')) return end + 1;
      if (!at(end, ',')) return std::nullopt;
      p = end + 1;
    }
    return std::nullopt;
  };
  // The rows of the daily_rows array that opens at `p`, each put in `out`; the array's end.
  CloseRowMap out;
  const auto take_rows = [&](std::size_t p) -> std::optional<std::size_t> {
    ++p;
    if (at(p, ']')) return p + 1;
    for (;;) {
      if (!begins(p)) return std::nullopt;
      std::size_t end = 0;
      if (at(p, '{')) {
        std::string_view engine, person, date;
        bool twice = false;
        const auto row_end = members(p, [&](std::string_view name, std::size_t from) {
          const std::size_t end = base::json::value_end(s, from);
          std::string_view* kept = name == "engine"      ? &engine
                                   : name == "person_id" ? &person
                                   : name == "date"      ? &date
                                                         : nullptr;
          if (kept) {
            twice = twice || !kept->empty();
            *kept = s.substr(from, end - from);
          }
          return end;
        });
        if (!row_end) return std::nullopt;
        end = *row_end;
        RowTake take = row_take(engine, person, date, twice);
        if (take.unsure) return std::nullopt;
        if (take.key) out.rows.try_emplace(std::move(*take.key), s.substr(p, end - p));
      } else {
        end = base::json::value_end(s, p);
        if (end == p) return std::nullopt;
      }
      if (at(end, ']')) return end + 1;
      if (!at(end, ',')) return std::nullopt;
      p = end + 1;
    }
  };
  if (!at(0, '{')) return std::nullopt;
  bool daily = false;
  bool refused = false;
  const auto top = members(0, [&](std::string_view name, std::size_t from) -> std::size_t {
    if (name != kDailyRows) return base::json::value_end(s, from);
    // A second daily_rows is refused by the reader; one that is no array holds no rows.
    refused = refused || daily;
    daily = true;
    if (!at(from, '[')) return base::json::value_end(s, from);
    const auto end = take_rows(from);
    refused = refused || !end;
    return end.value_or(s.size());
  });
  if (!top || *top != s.size() || refused) return std::nullopt;
  out.text = std::move(stored);
  return out;
}

// The long way, for a text of another layout: read whole, and each workbench row written again
// as its own text.
base::Outcome<CloseRowMap> read_rows_whole(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return base::refuse(base::RefusalKind::stored_invalid, parsed.error());
  std::vector<std::pair<RowKey, std::pair<std::size_t, std::size_t>>> placed;
  auto written = std::make_shared<std::string>();
  if (const Value* daily = parsed->find(kDailyRows); daily && daily->kind == Value::Kind::Array)
    for (const Value& r : daily->array) {
      const Value* engine = r.find("engine");
      const Value* person = r.find("person_id");
      const Value* date = r.find("date");
      if (!engine || !engine->is_string() || engine->text != kWorkbenchEngine || !person || !person->as_int64() ||
          !date || !date->is_string())
        continue;
      const std::size_t from = written->size();
      base::json::dump_into(*written, r, base::json::TextEscape::document);
      placed.emplace_back(RowKey{*person->as_int64(), date->text}, std::pair{from, written->size() - from});
    }
  CloseRowMap out;
  out.text = written;
  for (auto& [key, span] : placed)
    out.rows.try_emplace(std::move(key), std::string_view(*written).substr(span.first, span.second));
  return out;
}

base::Outcome<std::shared_ptr<const CloseRowMap>> load_close_rows(db::Db& db, const std::string& month,
                                                                  const CloseHead& head) {
  auto st = db.prepare_cached(kCloseSnapshotSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(month, head.version); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  auto text = std::make_shared<const std::string>((*st)->text(0));
  (void)(*st)->reset();
  run_snapshot_read_hook();
  if (crypto::sha256_hex(*text) != head.sha256)
    return base::refuse(base::RefusalKind::stored_invalid, kSnapshotTamperedText);
  if (auto located = locate_rows(text)) return std::make_shared<const CloseRowMap>(std::move(*located));
  auto whole = read_rows_whole(*text);
  if (!whole) return std::unexpected(std::move(whole.error()));
  return std::make_shared<const CloseRowMap>(std::move(*whole));
}

// Checked snapshots kept between evaluations, the most recently used last. A large staff's month
// is tens of megabytes, so only a few are kept.
struct KeptSnapshot {
  std::string file;
  std::int64_t all_seq = 0;
  std::string month;
  CloseHead head;
  std::shared_ptr<const CloseRowMap> rows;
};
constexpr std::size_t kKeptSnapshots = 2;
std::mutex g_kept_mutex;
std::vector<KeptSnapshot> g_kept;

bool same(const KeptSnapshot& k, const EvaluationWatch& watch, std::string_view month, const CloseHead& head) {
  return k.file == watch.file && k.all_seq == watch.all_seq && k.month == month && k.head.version == head.version &&
         k.head.sha256 == head.sha256;
}

std::shared_ptr<const CloseRowMap> find_kept(const EvaluationWatch& watch, std::string_view month, const CloseHead& head) {
  std::lock_guard lock(g_kept_mutex);
  const auto it = std::ranges::find_if(g_kept, [&](const KeptSnapshot& k) { return same(k, watch, month, head); });
  if (it == g_kept.end()) return nullptr;
  std::rotate(it, it + 1, g_kept.end());
  return g_kept.back().rows;
}

void keep(const EvaluationWatch& watch, const std::string& month, const CloseHead& head,
          std::shared_ptr<const CloseRowMap> rows) {
  std::lock_guard lock(g_kept_mutex);
  // What was kept for the same month of the same file has been replaced or no longer holds.
  std::erase_if(g_kept, [&](const KeptSnapshot& k) { return k.file == watch.file && k.month == month; });
  if (g_kept.size() >= kKeptSnapshots) g_kept.erase(g_kept.begin());
  g_kept.push_back({watch.file, watch.all_seq, month, head, std::move(rows)});
}

}  // namespace

base::Outcome<std::optional<CloseHead>> latest_close_head(db::Db& db, std::string_view month) {
  auto st = db.prepare_cached(kCloseHeadSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(month); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::optional<CloseHead>{};
  CloseHead head{(*st)->int64(0), (*st)->text(1)};
  (void)(*st)->reset();
  return std::optional<CloseHead>{std::move(head)};
}

base::Outcome<std::shared_ptr<const CloseRowMap>> checked_close_rows(db::Db& db, const std::string& month,
                                                                     const CloseHead& head) {
  const bool in_range = evaluation_depth() > 0;
  auto& cache = close_row_cache();
  if (in_range)
    for (const CachedCloseSnapshot& c : cache)
      if (c.month == month && c.close_version == head.version && c.sha256 == head.sha256) return c.rows;
  auto watch = read_evaluation_watch(db);
  if (!watch) return std::unexpected(std::move(watch.error()));
  std::shared_ptr<const CloseRowMap> rows = *watch ? find_kept(**watch, month, head) : nullptr;
  if (!rows) {
    auto loaded = load_close_rows(db, month, head);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    rows = std::move(*loaded);
    if (*watch) keep(**watch, month, head, rows);
  }
  if (in_range) {
    std::erase_if(cache, [&](const CachedCloseSnapshot& c) { return c.month == month; });
    if (cache.size() >= kCloseRowCacheMonths) cache.erase(cache.begin());
    cache.push_back({month, head.version, head.sha256, rows});
  }
  return rows;
}

base::Outcome<std::optional<DayRecord>> stored_close_row(const CloseRowMap& rows, std::int64_t person_id,
                                                         const std::string& day) {
  const auto found = rows.rows.find(std::pair{person_id, day});
  if (found == rows.rows.end()) return std::optional<DayRecord>{};
  auto read = base::json::parse(found->second);
  if (!read) return base::refuse(base::RefusalKind::stored_invalid, read.error());
  auto record = day_record_from_json(*read);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<DayRecord>{std::move(*record)};
}

void set_close_snapshot_read_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_snapshot_hook_mutex);
  g_snapshot_read_hook = std::move(hook);
}

}  // namespace attendance
