/*
 * Turns the text of a stored attendance close into an index of string views, one per row, grouped
 * by user position. The text first moves into shared storage; locate cuts it into rows and
 * remaining members without building values, and index_located then parses each piece to check it
 * and keeps only the views. When the cut fails, the text is parsed whole and index_close_snapshot
 * writes the rows out again into a text of its own. On both paths the index holds the shared text,
 * so its views live as long as some copy of the index does. read_person_rows later parses one
 * person's views again.
 */
#include "payroll_derive/close_index.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/json_text.h"
#include "payroll/side_by_side.h"
#include "payroll_derive/derive_inputs.h"

namespace payroll_derive {
namespace {

namespace json = base::json;

constexpr std::string_view kDailyRows = "daily_rows";
constexpr std::string_view kLeave = "leave";
constexpr std::string_view kRequests = "requests";
constexpr std::string_view kYearToDate = "year_to_date";
constexpr std::string_view kSchema = "schema";
constexpr std::string_view kDayMinutes = "day_minutes";
// Lower bound for the stored day length, which later serves as a divisor: a stored 0 or 30 becomes
// 60, while a missing one leaves the index's default of 480.
constexpr std::int64_t kShortestLeaveDay = 60;

enum List : std::size_t { kDaily, kLeaveRequests, kYear, kLists };

// The position a row belongs to, as the index keys it; none for a row that names none.
std::optional<std::uint32_t> row_position(const json::Value& row) {
  const auto no = int_member(row, "user_no");
  // A value outside 32 bits is turned away before the cast; otherwise 4294967297 would wrap to 1
  // and the row would land on another person.
  if (!no || *no < 0 || *no > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*no);
}

// The pieces of a text laid out as the close writes it: the rows of the three lists, and every
// other member (the leave's own among them) as a value to read on its own.
struct Located {
  std::vector<std::string_view> lists[kLists];
  std::vector<std::pair<std::string_view, std::string_view>> values;  // name, value
};

// A list or leave object that cannot be cut up gives no result at all, never a partial one, so the
// caller can fall back to reading the whole text.
std::optional<Located> locate(std::string_view text) {
  auto top = json::whole_members(text);
  if (!top) return std::nullopt;
  Located out;
  const auto rows_of = [&](std::string_view list, List into) {
    auto rows = json::whole_elements(list);
    if (rows) out.lists[into] = std::move(*rows);
    return rows.has_value();
  };
  for (const auto& [name, value] : *top) {
    // A daily_rows that is no array falls through to the values, where it is still parsed as a
    // check but yields no rows.
    if (name == kDailyRows && value.starts_with('[')) {
      if (!rows_of(value, kDaily)) return std::nullopt;
    } else if (name == kLeave && value.starts_with('{')) {
      auto leave = json::whole_members(value);
      if (!leave) return std::nullopt;
      for (const auto& [inner, inner_value] : *leave) {
        const bool list = inner_value.starts_with('[');
        if (inner == kRequests && list) {
          if (!rows_of(inner_value, kLeaveRequests)) return std::nullopt;
        } else if (inner == kYearToDate && list) {
          if (!rows_of(inner_value, kYear)) return std::nullopt;
        } else {
          // Only the leave's own day length is taken, under a name of its own.
          out.values.emplace_back(inner == kDayMinutes ? kDayMinutes : std::string_view(), inner_value);
        }
      }
    } else {
      // An empty name marks a member that is only checked; a day_minutes at the top or a schema
      // inside leave thus cannot pass for the real one.
      out.values.emplace_back(name == kSchema ? kSchema : std::string_view(), value);
    }
  }
  return out;
}

base::Outcome<CloseIndex> index_located(std::shared_ptr<const std::string> text, const Located& located) {
  CloseIndex index;
  for (const auto& [name, value] : located.values) {
    auto read = json::parse(value);
    if (!read) return base::refuse(base::RefusalKind::stored_invalid, read.error());
    if (name == kSchema) index.schema = read->as_int64().value_or(0);
    if (name == kDayMinutes)
      if (const auto d = read->as_int64()) index.day_minutes = std::max(*d, kShortestLeaveDay);
  }
  struct RowRead {
    std::optional<std::uint32_t> position;
    std::optional<std::string> refused;
  };
  std::vector<std::pair<List, std::string_view>> rows;
  for (std::size_t list = 0; list < kLists; ++list)
    for (std::string_view row : located.lists[list]) rows.emplace_back(static_cast<List>(list), row);
  // Every row is read once to check it and to find its person, and let go.
  std::vector<RowRead> reads(rows.size());
  // Each call writes only its own slot of reads, so the threads need no lock. Refusals are looked
  // at afterwards in row order, which makes the reported message independent of which thread
  // finished first.
  payroll::side_by_side(rows.size(), payroll::kRunThreads, [&](std::size_t i) {
    auto read = json::parse(rows[i].second);
    if (!read) reads[i].refused = std::move(read.error());
    else reads[i].position = row_position(*read);
  });
  CloseIndex::Rows* into[kLists] = {&index.daily_rows, &index.leave_requests, &index.year_to_date};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (reads[i].refused) return base::refuse(base::RefusalKind::stored_invalid, *reads[i].refused);
    // A row without a usable position is dropped, though it had to parse.
    if (reads[i].position) (*into[rows[i].first])[*reads[i].position].push_back(rows[i].second);
  }
  index.text = std::move(text);
  return index;
}

}  // namespace

base::Outcome<CloseIndex> read_close_index(std::string text) {
  // The text moves before it is cut: a short string may store its characters inline, and views
  // taken earlier would be left pointing into the old one.
  auto stored = std::make_shared<const std::string>(std::move(text));
  if (auto located = locate(*stored)) return index_located(stored, *located);
  auto whole = json::parse(*stored);
  if (!whole) return base::refuse(base::RefusalKind::stored_invalid, whole.error());
  return index_close_snapshot(*whole);
}

CloseIndex index_close_snapshot(const json::Value& snapshot) {
  CloseIndex index;
  index.schema = int_member(snapshot, kSchema).value_or(0);
  // Each row written again as a text of its own, where the index finds it.
  auto written = std::make_shared<std::string>();
  // Offsets, not views, while the text grows: an append may reallocate it and leave earlier views
  // dangling.
  struct Placed {
    CloseIndex::Rows* rows;
    std::uint32_t position;
    std::size_t from, size;
  };
  std::vector<Placed> placed;
  const auto take = [&](const json::Value* list, CloseIndex::Rows& rows) {
    if (!list || list->kind != json::Value::Kind::Array) return;
    for (const json::Value& row : list->array) {
      const auto position = row_position(row);
      if (!position) continue;
      const std::size_t from = written->size();
      json::dump_into(*written, row, json::TextEscape::document);
      placed.push_back({&rows, *position, from, written->size() - from});
    }
  };
  take(snapshot.find(kDailyRows), index.daily_rows);
  if (const json::Value* leave = snapshot.find(kLeave); leave && leave->is_object()) {
    if (const auto d = int_member(*leave, kDayMinutes)) index.day_minutes = std::max(*d, kShortestLeaveDay);
    take(leave->find(kRequests), index.leave_requests);
    take(leave->find(kYearToDate), index.year_to_date);
  }
  const std::string_view all = *written;
  for (const Placed& p : placed) (*p.rows)[p.position].push_back(all.substr(p.from, p.size));
  index.text = std::move(written);
  return index;
}

base::Outcome<std::vector<json::Value>> read_person_rows(const CloseIndex::Rows& rows, std::uint32_t user_no) {
  std::vector<json::Value> out;
  const auto it = rows.find(user_no);
  if (it == rows.end()) return out;
  out.reserve(it->second.size());
  for (std::string_view text : it->second) {
    auto read = json::parse(text);
    if (!read) return base::refuse(base::RefusalKind::stored_invalid, read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace payroll_derive
