/*
 * Converts between linked zones, which hold one period a day each, and documents with several
 * periods a day. load_timezone_state reads the zones first, matches stored editors against them by
 * signature, then has join_chain build documents for chains left over. join_chain takes the
 * members from walk_zone_chain and uses split_document to prove that the joined result is a valid
 * document.
 */
#include "timezones/editor.h"

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "base/utf8.h"
#include "timezones/zone_records.h"

namespace timezones {
namespace {

constexpr std::string_view kLoopTemplate = "時段 {} 形成循環連結";
constexpr std::string_view kMissingLinkTemplate = "連結到不存在的時段 {}";
constexpr std::string_view kNumbersText = "時段編號需為不重複的 1～63";
constexpr std::string_view kUnreadableNameText = "時段名稱含有無法辨識的字元，請重新輸入名稱後再儲存。";
constexpr std::string_view kDocumentFieldsText = "請填寫名稱、七天時間與有效的等級／連結";
constexpr std::string_view kTooManyPeriodsText = "單日時間段過多";
constexpr std::string_view kPeriodText = "請填有效起訖時間；跨夜結束時間應早於或等於開始時間，全天請選全天";
constexpr std::string_view kOverlapText = "每日區間重疊，包含前一天跨夜延伸的時間，請調整";
constexpr std::string_view kSlotCountText = "時段空號分配不一致";
constexpr std::string_view kLaterZoneNameTemplate = "{} · {}";
constexpr std::string_view kHSeriesLimitTemplate =
    "此 H 系列最多支援時段 1～{}，設定含 {}；整套時段未寫入，請調整編號／段數或改選支援的卡機";
using base::kReplacementChar;
constexpr std::size_t kMaxPeriodsPerDay = 64;  // refused from this many on
constexpr std::size_t kWeekDays = 7;

using ZoneSet = std::bitset<256>;

// Points into the given list, so the result holds only while that list is unchanged.
const Zone* find_zone(const std::vector<Zone>& zones, std::uint8_t n) {
  for (const Zone& z : zones)
    if (z.idx == n) return &z;
  return nullptr;
}

std::string cut_name(std::string_view name) { return std::string(base::utf8_prefix(name, kZoneNameMaxChars)); }

// A stored editor row, or none when it cannot be read.
std::optional<Editor> read_editor_row(const std::string& document, const std::string& slots) {
  auto doc_value = base::json::parse(document);
  auto slots_value = base::json::parse(slots);
  if (!doc_value || !slots_value) return std::nullopt;
  auto doc = read_document(*doc_value);
  auto numbers = read_slots(*slots_value);
  if (!doc || !numbers) return std::nullopt;
  // The signature stays empty here; load_timezone_state fills it after matching it against the
  // zones.
  return Editor{std::move(*doc), std::move(*numbers), {}};
}

// A chain of linked zones as one document when it qualifies (none otherwise).
std::optional<Editor> join_chain(const std::vector<Zone>& zones, const Zone& r, const std::vector<Editor>& editors,
                                 const ZoneSet& chosen) {
  // A zone already covered by a document must not show up in a second one. load_timezone_state
  // appends each joined chain to this same list, so chains joined earlier in that pass count too.
  for (const Editor& e : editors)
    if (std::find(e.slots.begin(), e.slots.end(), r.idx) != e.slots.end()) return std::nullopt;
  // Only the head of a chain becomes a root; a zone that another links to is reached from that
  // head instead.
  for (const Zone& z : zones)
    if (z.link == r.idx) return std::nullopt;
  auto chain = walk_zone_chain(zones, r.idx);
  // A single zone needs no document, and a loop or a missing link gives none.
  if (!chain || chain->size() < 2) return std::nullopt;
  ZoneSet in_chain;
  for (std::uint8_t n : *chain) in_chain.set(n);
  // Starts at 1 because people may be given the root. A later member that somebody is given
  // directly, or that a zone outside the chain links to, has a use of its own and cannot be hidden
  // inside a document.
  for (std::size_t i = 1; i < chain->size(); ++i) {
    const std::uint8_t member = (*chain)[i];
    if (chosen.test(member)) return std::nullopt;
    for (const Zone& z : zones)
      if (!in_chain.test(z.idx) && z.link == member) return std::nullopt;
  }
  std::vector<const Zone*> members;
  for (std::uint8_t n : *chain) {
    // Never null: walk_zone_chain lists a number only after finding its zone.
    const Zone* z = find_zone(zones, n);
    // A document carries one level and one holiday_pass, so members that differ cannot share it.
    if (z->level != r.level || z->holiday_pass != r.holiday_pass) return std::nullopt;
    members.push_back(z);
  }
  Document doc;
  doc.root = r.idx;
  doc.name = r.name;
  doc.holiday_pass = r.holiday_pass;
  doc.level = r.level;
  doc.end = members.back()->link;
  doc.days.resize(kWeekDays);
  for (std::size_t d = 0; d < kWeekDays; ++d)
    for (const Zone* z : members) {
      const auto [start, end] = z->days[d];
      // 0 to 0 counts as no period on that day.
      if (start == 0 && end == 0) continue;
      // A zone's day ends at 1439, so a full day is shown as 0 to 1440; split_document turns it
      // back into 0 to 1439.
      if (start == 0 && end == kLastMinute) doc.days[d].push_back({0, kMaxMinute, false});
      else doc.days[d].push_back({start, end, false});
    }
  bool split = false;
  // split_document accepts only the exact number of slots needed, so growing prefixes of the chain
  // are tried until one fits. A chain of three zones whose busiest day has two periods passes at m
  // = 2, and the editor still lists all three slots.
  for (std::size_t m = 1; m <= chain->size() && !split; ++m)
    split = split_document(doc, std::vector<std::uint8_t>(chain->begin(), chain->begin() + static_cast<std::ptrdiff_t>(m)))
                .has_value();
  if (!split) return std::nullopt;
  return Editor{std::move(doc), *chain, editor_signature(zones, *chain)};
}

}  // namespace

base::Outcome<std::vector<std::uint8_t>> walk_zone_chain(const std::vector<Zone>& zones,
                                                                      std::uint8_t start) {
  std::vector<std::uint8_t> visited;
  ZoneSet seen;
  std::uint8_t n = start;
  // A link of 0 or above 63 ends the chain: 1 linked to 2 and 2 linked to 0 gives 1, 2. A start
  // outside the range gives an empty list, not a refusal.
  while (n >= kFirstZone && n <= kLastZone) {
    // Without this test a loop would never end.
    if (seen.test(n)) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kLoopTemplate, n));
    const Zone* z = find_zone(zones, n);
    if (!z) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMissingLinkTemplate, n));
    visited.push_back(n);
    seen.set(n);
    n = z->link;
  }
  return visited;
}

base::Outcome<void> check_zone_list(const std::vector<Zone>& zones) {
  ZoneSet seen;
  for (const Zone& z : zones) {
    if (z.idx < kFirstZone || z.idx > kLastZone || seen.test(z.idx)) return base::refuse(base::RefusalKind::invalid_input, std::string(kNumbersText));
    seen.set(z.idx);
    // Zones have no overnight form, so the start may equal the end, as in an empty 0 to 0, but may
    // not come after it.
    const bool days_ok = std::all_of(z.days.begin(), z.days.end(), [](const DayPeriod& d) {
      return d.first <= kLastMinute && d.second <= kLastMinute && d.first <= d.second;
    });
    if (base::char_count(z.name) > kZoneNameMaxChars || z.level > kMaxLevel || z.link >= kLinkLimit || !days_ok)
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kZoneInvalidTemplate, z.idx));
  }
  // Walked from every zone and not just from chain heads, because a closed loop such as 3 to 4 to
  // 3 has no head.
  for (const Zone& z : zones)
    if (auto chain = walk_zone_chain(zones, z.idx); !chain) return std::unexpected(chain.error());
  return {};
}

// Cuts overnight periods at midnight, then deals the periods out: the first zone takes the first
// period of each day, the second zone the second, and so on. The number of slots must equal the
// periods of the busiest day, and is 1 for a document without periods.
base::Outcome<std::vector<Zone>> split_document(const Document& doc,
                                                             const std::vector<std::uint8_t>& slots) {
  if (doc.name.find(kReplacementChar) != std::string::npos) return base::refuse(base::RefusalKind::invalid_input, std::string(kUnreadableNameText));
  const std::string_view name = base::trim_space(doc.name);
  // The length is taken before trimming, so blanks around the name use up characters too.
  if (doc.days.size() != kWeekDays || name.empty() || base::char_count(doc.name) > kZoneNameMaxChars ||
      doc.level > kMaxLevel || doc.end >= kLinkLimit)
    return base::refuse(base::RefusalKind::invalid_input, std::string(kDocumentFieldsText));

  std::array<std::vector<DayPeriod>, kWeekDays> intervals;
  for (std::size_t d = 0; d < kWeekDays; ++d) {
    if (doc.days[d].size() >= kMaxPeriodsPerDay) return base::refuse(base::RefusalKind::invalid_input, std::string(kTooManyPeriodsText));
    for (const Period& p : doc.days[d]) {
      if (p.start > kLastMinute || p.end > kMaxMinute) return base::refuse(base::RefusalKind::invalid_input, std::string(kPeriodText));
      if (!p.next) {
        if (p.start >= p.end) return base::refuse(base::RefusalKind::invalid_input, std::string(kPeriodText));
        // An end of 1440 is stored as 1439, the last minute a zone can hold.
        intervals[d].emplace_back(p.start, std::min<std::uint16_t>(p.end, kLastMinute));
      } else {
        // An overnight end may equal the start, which covers a full 24 hours: 480 to 480 becomes
        // 480 to 1439 and, on the next day, 0 to 480.
        if (p.end > p.start) return base::refuse(base::RefusalKind::invalid_input, std::string(kPeriodText));
        intervals[d].emplace_back(p.start, kLastMinute);
        // An end of 0 stops at midnight and adds nothing to the next day. The remainder wraps
        // Saturday, index 6, to Sunday, index 0.
        if (p.end != 0) intervals[(d + 1) % kWeekDays].emplace_back(0, p.end);
      }
    }
  }
  std::size_t needed = 1;
  // Needs all seven days filled first, since an overnight period adds to the following day and
  // Saturday's adds to Sunday.
  for (auto& day : intervals) {
    // Once sorted by start, comparing neighbours finds any overlap. Both ends count as inside: 480
    // to 720 beside 720 to 900 is refused, 480 to 719 beside it passes.
    std::sort(day.begin(), day.end());
    for (std::size_t i = 1; i < day.size(); ++i)
      if (day[i - 1].second >= day[i].first) return base::refuse(base::RefusalKind::invalid_input, std::string(kOverlapText));
    needed = std::max(needed, day.size());
  }
  if (slots.size() != needed) return base::refuse(base::RefusalKind::invalid_input, std::string(kSlotCountText));

  std::vector<Zone> out;
  for (std::size_t j = 0; j < slots.size(); ++j) {
    Zone z;
    z.idx = slots[j];
    // Later zones get their position after the name, starting with 2, and are cut to the length
    // that check_zone_list allows.
    z.name = j == 0 ? std::string(name) : cut_name(fmt::format(kLaterZoneNameTemplate, name, j + 1));
    z.holiday_pass = doc.holiday_pass;
    z.level = doc.level;
    // Slots 5 and 9 with an end of 0 give 5 linked to 9, and 9 linked to 0.
    z.link = j + 1 < slots.size() ? slots[j + 1] : doc.end;
    for (std::size_t d = 0; d < kWeekDays; ++d)
      if (j < intervals[d].size()) z.days[d] = intervals[d][j];
    out.push_back(std::move(z));
  }
  return out;
}

// Zones are written in list order, whatever the order of the slots, and a slot without a zone is
// skipped silently. Member order and escaping are part of the hashed text: changing them makes
// signatures already stored stop matching.
std::string editor_signature(const std::vector<Zone>& zones, const std::vector<std::uint8_t>& slots) {
  ZoneSet wanted;
  for (std::uint8_t s : slots) wanted.set(s);
  // Stored with the editor row: the texts escaped as a stored document escapes them.
  std::string text;
  base::json::Writer w(text, base::json::TextEscape::document);
  w.open_array();
  for (const Zone& z : zones) {
    if (!wanted.test(z.idx)) continue;
    w.open_object()
        .member("idx", z.idx)
        .member("name", z.name)
        .member("holiday_pass", z.holiday_pass)
        .member("link", z.link)
        .member("level", z.level)
        .open_array("days");
    for (const DayPeriod& d : z.days) w.open_array().value(d.first).value(d.second).close_array();
    w.close_array().close_object();
  }
  w.close_array();
  return crypto::sha256_hex(text);
}

base::Outcome<Snapshot> load_timezone_state(db::Db& db) {
  auto rows = db.prepare("SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx");
  if (!rows) return db::refused(rows.error());
  auto retired = db.query_rows("SELECT idx,reusable FROM timezone_retired");
  if (!retired) return db::refused(retired.error());
  ZoneSet retired_set;
  // std::bitset::set throws on a position outside its size, hence the bounds.
  for (const auto& r : *retired)
    if (r[0].type == db::Value::Type::Integer && r[0].i >= 0 && r[0].i < 256) retired_set.set(static_cast<std::size_t>(r[0].i));

  Snapshot out;
  for (;;) {
    auto more = rows->step();
    if (!more) return db::refused(more.error());
    if (!*more) break;
    const std::int64_t idx = rows->int64(0);
    // Other zones may still link to a retired one; walk_zone_chain then reports that link as
    // missing.
    if (idx >= 0 && idx < 256 && retired_set.test(static_cast<std::size_t>(idx))) continue;
    Zone z;
    z.idx = static_cast<std::uint8_t>(idx);
    z.name = rows->text(1);
    z.holiday_pass = rows->int64(2) != 0;
    z.link = static_cast<std::uint8_t>(rows->int64(3));
    z.level = static_cast<std::uint8_t>(rows->int64(4));
    z.days = parse_days_text(rows->text(5));
    out.zones.push_back(std::move(z));
  }

  auto editors = db.query_rows("SELECT document,slots,signature FROM timezone_editors ORDER BY root");
  if (!editors) return db::refused(editors.error());
  for (const auto& row : *editors) {
    auto editor = read_editor_row(row[0].s, row[1].s);
    // An editor whose zones were changed or retired after it was stored no longer matches and is
    // passed over; its chain may be joined afresh below.
    if (!editor || editor_signature(out.zones, editor->slots) != row[2].s) continue;
    editor->signature = row[2].s;
    out.editors.push_back(std::move(*editor));
  }

  auto people = db.query_rows(
      "SELECT a.user_no,COALESCE(u.name,''),a.zone,a.zone2 FROM user_access a JOIN users u ON u.user_no=a.user_no "
      "ORDER BY a.user_no");
  if (!people) return db::refused(people.error());
  // Both zone columns count, as either one makes a zone somebody's direct choice.
  ZoneSet chosen;
  for (const auto& p : *people)
    for (int col : {2, 3})
      if (p[col].i >= 0 && p[col].i < 256) chosen.set(static_cast<std::size_t>(p[col].i));
  chosen.reset(0);

  for (const Zone& r : out.zones)
    if (auto joined = join_chain(out.zones, r, out.editors, chosen)) out.editors.push_back(std::move(*joined));
  return out;
}

// None means no objection. A failed load comes back as a text too, so that an unread zone set does
// not pass for one that fits. Zones 3, 12 and 20 are refused with "12、20" in the text.
std::optional<std::string> h_series_zone_limit(db::Db& db, bool h_series) {
  if (!h_series) return std::nullopt;
  auto state = load_timezone_state(db);
  if (!state) return state.error().text;
  std::string numbers;
  for (const Zone& z : state->zones) {
    if (z.idx <= kHLastZone) continue;
    if (!numbers.empty()) numbers += "、";
    numbers += std::to_string(z.idx);
  }
  if (numbers.empty()) return std::nullopt;
  return fmt::format(kHSeriesLimitTemplate, kHLastZone, numbers);
}

}  // namespace timezones
