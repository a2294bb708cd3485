/*
 * Loads the zone rows, documents, people's choices and retired numbers, and hashes them into the
 * token that ties an edit to the state it was made on. The page answer and the edit operation both
 * get the token from token_of, so a change to its input or order must reach both together. The
 * smaller helpers serve the edits: one hands out free zone numbers, another tests whether a
 * document still produces the stored zones. Nothing here writes to the database.
 */
#include "timezones/workspace.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "timezones/workspace_internal.h"
#include "timezones/zone_records.h"

namespace timezones {
namespace {

namespace json = base::json;

constexpr std::string_view kDaysInvalidTemplate = "時段 {} 的每日資料無效";
constexpr std::string_view kDaysIncompleteTemplate = "時段 {} 的每日資料不完整";
constexpr std::string_view kNumbersFullText = "時段編號已用滿（包含尚待清理的編號）";
// Two consecutive values for each of seven days.
constexpr std::size_t kDayValues = 14;
constexpr int kELimit = 63;
constexpr int kHLimit = 11;

}  // namespace

db::Result<std::vector<ZoneUser>> load_zone_users(db::Db& db) {
  // The inner join leaves out access rows whose person no longer exists. The fixed order matters
  // too: the list goes into the token, which would otherwise differ between two reads of the same
  // data.
  auto st = db.prepare(
      "SELECT a.user_no,COALESCE(u.name,''),a.zone,a.zone2 FROM user_access a JOIN users u ON u.user_no=a.user_no "
      "ORDER BY a.user_no");
  if (!st) return std::unexpected(st.error());
  std::vector<ZoneUser> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({static_cast<std::uint16_t>(st->int64(0)), st->text(1), static_cast<std::uint8_t>(st->int64(2)),
                   static_cast<std::uint8_t>(st->int64(3))});
  }
}

db::Result<RetiredMap> load_retired_numbers(db::Db& db) {
  auto rows = db.query_rows("SELECT idx,reusable FROM timezone_retired");
  if (!rows) return std::unexpected(rows.error());
  RetiredMap out;
  // Only a stored 1 means reusable; any other value keeps the number held.
  for (const auto& r : *rows) out[static_cast<std::uint8_t>(r[0].i)] = r[1].i == 1;
  return out;
}

// One unreadable row refuses the whole load, with the zone's number in the text, so no caller
// works on a partial list.
base::Outcome<std::vector<Zone>> load_zone_rows(db::Db& db) {
  auto st = db.prepare("SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx");
  if (!st) return db::refused(st.error());
  std::vector<Zone> out;
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return out;
    Zone z;
    z.idx = static_cast<std::uint8_t>(st->int64(0));
    z.name = st->text(1);
    z.holiday_pass = st->int64(2) != 0;
    z.link = static_cast<std::uint8_t>(st->int64(3));
    z.level = static_cast<std::uint8_t>(st->int64(4));
    const std::string days = st->text(5);
    std::vector<std::uint16_t> values;
    for (std::string_view piece : base::split(days, ',')) {
      auto v = base::parse_u16(piece);
      if (!v) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kDaysInvalidTemplate, st->int64(0)));
      values.push_back(*v);
    }
    if (values.size() != kDayValues) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kDaysIncompleteTemplate, st->int64(0)));
    // Values 0 and 1 become the first day's pair, values 12 and 13 the seventh's. The count check
    // above keeps 2 * k + 1 in range.
    for (std::size_t k = 0; k < z.days.size(); ++k) z.days[k] = {values[2 * k], values[2 * k + 1]};
    out.push_back(std::move(z));
  }
}

db::Result<std::vector<TimezonePlan>> list_timezone_plans(db::Db& db) {
  auto rows = db.query_rows("SELECT id,name FROM timezone_profiles ORDER BY name,id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<TimezonePlan> out;
  for (const auto& r : *rows) out.push_back({r[0].i, r[1].s});
  return out;
}

// Each of the four inputs becomes its own element of one JSON array, so content cannot slide from
// one part into the next and give the same text. The order of rows, members and parts is part of
// the hash: changing it makes a token already held by a page stale.
std::string token_of(const std::vector<Zone>& rows, const std::vector<Editor>& editors,
                     const std::vector<ZoneUser>& users, const RetiredMap& retired) {
  json::Array zone_rows, editor_list, user_list;
  zone_rows.reserve(rows.size());
  for (const Zone& z : rows) zone_rows.push_back(zone_json(z, MemberOrder::record));
  for (const Editor& e : editors) editor_list.push_back(editor_json(e, MemberOrder::record));
  user_list.reserve(users.size());
  // The name is hashed along with the zones, so renaming a person also makes an open page's token
  // stale.
  for (const ZoneUser& u : users)
    user_list.push_back(json::ordered({{"user_no", static_cast<int>(u.user_no)},
                                       {"name", u.name},
                                       {"zone", static_cast<int>(u.zone)},
                                       {"zone2", static_cast<int>(u.zone2)}}));
  json::Object retired_map;
  for (const auto& [idx, reusable] : retired) retired_map.emplace(std::to_string(idx), reusable);
  const json::Value input(json::Array{json::Value(std::move(zone_rows)), json::Value(std::move(editor_list)),
                                      json::Value(std::move(user_list)), json::Value(std::move(retired_map))});
  return crypto::sha256_hex(json::dump(input));
}

namespace {

// What the token covers and the workspace shows, read in one go.
struct WorkspaceInputs {
  // The stored rows with the retired placeholders, needed for the token; the page shows the zones
  // in `state` instead.
  std::vector<Zone> rows;
  Snapshot state;
  std::vector<ZoneUser> users;
  RetiredMap retired;
};

// Four separate reads. They describe one state only when the caller holds a transaction around
// them, as timezone_workspace does. The first failure ends the load.
base::Outcome<WorkspaceInputs> load_workspace_inputs(db::Db& db) {
  auto rows = load_zone_rows(db);
  if (!rows) return std::unexpected(rows.error());
  auto state = load_timezone_state(db);
  if (!state) return std::unexpected(state.error());
  auto users = load_zone_users(db);
  if (!users) return db::refused(users.error());
  auto retired = load_retired_numbers(db);
  if (!retired) return db::refused(retired.error());
  return WorkspaceInputs{std::move(*rows), std::move(*state), std::move(*users), std::move(*retired)};
}

}  // namespace

base::Outcome<std::string> workspace_token(db::Db& db) {
  auto in = load_workspace_inputs(db);
  if (!in) return std::unexpected(in.error());
  return token_of(in->rows, in->state.editors, in->users, in->retired);
}

// The number is marked in the caller's set before it is returned, so repeated calls give different
// numbers: with 1, 2 and 4 occupied, the first call gives 3 and the next 5. The set is left as it
// was when no number is free.
base::Outcome<std::uint8_t> allocate_zone_number(NumberSet& occupied) {
  for (std::uint8_t n = kFirstZone; n <= kLastZone; ++n)
    if (!occupied.test(n)) {
      occupied.set(n);
      return n;
    }
  return base::refuse(base::RefusalKind::invalid_input, std::string(kNumbersFullText));
}

// Checks from cheap to costly: the first slot must be the document's root, the stored signature
// must fit the current zones, and splitting the document again must give the same zones.
bool editor_matches_zones(const std::vector<Zone>& zones, const Editor& editor) {
  if (editor.slots.empty() || editor.slots.front() != editor.doc.root) return false;
  if (editor.signature != editor_signature(zones, editor.slots)) return false;
  auto produced = split_document(editor.doc, editor.slots);
  if (!produced) return false;
  for (const Zone& p : *produced) {
    // A zone missing from the list counts as a mismatch, as does a difference in days, link, level
    // or holiday pass. The name is not compared in this loop.
    auto it = std::find_if(zones.begin(), zones.end(), [&](const Zone& z) { return z.idx == p.idx; });
    if (it == zones.end() || it->days != p.days || it->link != p.link || it->level != p.level ||
        it->holiday_pass != p.holiday_pass)
      return false;
  }
  return true;
}

base::Outcome<base::Document> timezone_workspace(db::Db& db) {
  auto tx = db::Tx::deferred(db);  // one read state; never committed
  if (!tx) return db::refused(tx.error());
  auto plans = list_timezone_plans(db);
  if (!plans) return db::refused(plans.error());
  // Read in the same transaction as the plans, and used for both the visible lists and the token,
  // so the token describes exactly what the answer shows.
  auto in = load_workspace_inputs(db);
  if (!in) return std::unexpected(in.error());

  json::Array plan_list, members;
  for (const TimezonePlan& p : *plans) plan_list.push_back(json::Object{{"id", p.id}, {"name", p.name}});
  members.reserve(in->users.size());
  // Already in byte order of the names, so each person skips building a sorted map.
  for (const ZoneUser& u : in->users)
    members.push_back(json::ordered({{"name", u.name},
                                     {"user_no", static_cast<int>(u.user_no)},
                                     {"zone", static_cast<int>(u.zone)},
                                     {"zone2", static_cast<int>(u.zone2)}}));
  json::Object retired_map;
  // JSON object keys are text, so number 5 is written as "5".
  for (const auto& [idx, reusable] : in->retired) retired_map.emplace(std::to_string(idx), reusable);
  return base::answer_with_ok(true, json::Object{
                                        {"limits", json::Object{{"E", kELimit}, {"H", kHLimit}}},
                                        {"members", json::Value(std::move(members))},
                                        {"plans", json::Value(std::move(plan_list))},
                                        {"retired", json::Value(std::move(retired_map))},
                                        {"snapshot", snapshot_json(in->state, MemberOrder::sorted)},
                                        {"token", token_of(in->rows, in->state.editors, in->users, in->retired)},
                                    });
}

db::Result<std::vector<std::int64_t>> list_retired_zone_holders(db::Db& db) {
  // A person can have references for several numbers and machines, hence DISTINCT. The joins drop
  // retired card machines and people who were deleted.
  auto rows = db.query_rows(
      "SELECT DISTINCT r.user_no FROM timezone_retired_refs r JOIN configured_devices d ON d.device_key=r.device_key "
      "AND d.retired_at IS NULL JOIN users u ON u.user_no=r.user_no ORDER BY r.user_no");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::int64_t> out;
  for (const auto& r : *rows) out.push_back(r[0].i);
  return out;
}

}  // namespace timezones
