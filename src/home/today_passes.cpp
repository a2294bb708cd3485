#include "home/today_passes.h"

#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/strings.h"
#include "db/file_identity.h"

namespace home {
namespace {

constexpr std::string_view kAllowedHead = "允許";
constexpr std::string_view kEventWatchSql = "SELECT stamp FROM access_event_watch WHERE id=1";
constexpr std::string_view kEventTopSql = "SELECT COALESCE(MAX(id),0) FROM access_events";
// The day's events through the time index ('+' keeps the id bound, which covers nearly every
// event, from being taken for the cheaper range); the added ones through their ids ('+' keeps
// the time index out of it).
constexpr std::string_view kDaySql =
    "SELECT CASE WHEN user_no>0 THEN user_no END FROM access_events WHERE event_time>=?1 AND "
    "substr(event_name,1,?3)=?2 AND +id<=?4";
constexpr std::string_view kAddedSql =
    "SELECT CASE WHEN user_no>0 THEN user_no END FROM access_events WHERE id>?4 AND id<=?5 AND "
    "+event_time>=?1 AND substr(event_name,1,?3)=?2";
constexpr std::string_view kWholeDaySql =
    "SELECT COUNT(*),COUNT(DISTINCT CASE WHEN user_no>0 THEN user_no END) FROM access_events "
    "WHERE event_time>=?1 AND substr(event_name,1,?3)=?2";

// What a count has seen: the passes and the distinct people (numbers, and the text of any value
// stored otherwise, which the database counts as distinct too).
struct Seen {
  std::int64_t passes = 0;
  std::unordered_set<std::int64_t> numbers;
  std::set<std::string> others;
  TodayPasses figures() const {
    return {passes, static_cast<std::int64_t>(numbers.size() + others.size())};
  }
};

struct Kept {
  std::int64_t stamp = 0, schema = 0, top = 0;
  std::string day_start;
  std::shared_ptr<const Seen> seen;
};

constexpr std::size_t kKeptFiles = 16;
std::mutex g_mutex;
std::map<std::string, Kept> g_kept;

db::Status add_rows(db::Db& db, std::string_view sql, const std::string& day_start, std::optional<std::int64_t> from,
                    std::int64_t top, Seen& seen) {
  auto st = db.prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  const auto head_chars = static_cast<std::int64_t>(base::char_count(kAllowedHead));
  auto b = from ? (*st)->bind_all(day_start, kAllowedHead, head_chars, *from, top)
                : (*st)->bind_all(day_start, kAllowedHead, head_chars, top);
  if (!b) return std::unexpected(b.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    ++seen.passes;
    db::Value person = (*st)->value(0);
    if (person.type == db::Value::Type::Integer) seen.numbers.insert(person.i);
    else if (!person.is_null()) seen.others.insert((*st)->text(0));
  }
}

}  // namespace

db::Result<TodayPasses> count_today_passes(db::Db& db, const std::string& day_start) {
  auto rows = db.query_rows(kWholeDaySql, day_start, kAllowedHead, static_cast<std::int64_t>(base::char_count(kAllowedHead)));
  if (!rows) return std::unexpected(rows.error());
  return TodayPasses{rows->front()[0].i, rows->front()[1].i};
}

db::Result<TodayPasses> today_passes(db::Db& db, const std::string& day_start) {
  // Rows this connection has not committed may be rolled back and their ids given again: such a
  // count is neither served nor kept. So is a database without a file to tell it by. Kept counts
  // go by the file on disk, not its path: a copy restored in its place may carry the same stamp.
  const auto identity = db::main_file_identity(db);
  if (!identity || db::holds_uncommitted_writes(db)) return count_today_passes(db, day_start);
  const std::string file = identity->text();
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto stamp = db.query_int(kEventWatchSql);
  if (!stamp) return std::unexpected(stamp.error());
  if (!stamp->has_value()) return count_today_passes(db, day_start);
  auto schema = db.query_int("PRAGMA schema_version");
  if (!schema) return std::unexpected(schema.error());
  auto top = db.query_int(kEventTopSql);
  if (!top) return std::unexpected(top.error());
  Kept now{**stamp, schema->value_or(0), top->value_or(0), day_start, nullptr};

  // The kept count of the same events up to an id at most the top, if any.
  std::shared_ptr<const Seen> before;
  std::optional<std::int64_t> from;
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_kept.find(file); it != g_kept.end()) {
      const Kept& k = it->second;
      if (k.stamp == now.stamp && k.schema == now.schema && k.day_start == day_start && k.top <= now.top) {
        if (k.top == now.top) return k.seen->figures();
        before = k.seen;
        from = k.top;
      }
    }
  }
  auto seen = before ? std::make_shared<Seen>(*before) : std::make_shared<Seen>();
  if (auto s = add_rows(db, from ? kAddedSql : kDaySql, day_start, from, now.top, *seen); !s)
    return std::unexpected(s.error());
  const TodayPasses figures = seen->figures();
  now.seen = std::move(seen);
  std::lock_guard lock(g_mutex);
  if (g_kept.size() >= kKeptFiles && !g_kept.contains(file)) g_kept.clear();
  g_kept.insert_or_assign(file, std::move(now));
  return figures;
}

}  // namespace home
