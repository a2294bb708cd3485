/*
 * Compares an import plan, or bare people and punch texts, with the database and turns the result
 * into the JSON answer of the preview. For a whole installation the history events are looked up
 * first, because the punch keys of the new ones feed the punch counts. The people and punch tables
 * are previewed next, and if either is refused the answer ends there with that table's reason in
 * its place. Otherwise the fingerprint, the sources and the capacity advice follow the tables. A
 * failed lookup of an event or a controller ends the whole preview with an error instead.
 */
#include "legacy_migration/legacy_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/user_capacity.h"
#include "legacy/punch_files.h"
#include "legacy_migration/legacy_events.h"
#include "legacy_migration/legacy_plan.h"
#include "legacy_migration/legacy_zone_store.h"
#include "people_import/import_plan.h"
#include "people_import/import_preview.h"
#include "people_import/people_csv.h"
#include "people_import/people_table.h"
#include "people_import/stored_people.h"

namespace legacy_migration {
namespace json = base::json;
namespace {

constexpr std::string_view kUserFile = "Default.usr";
// These limits shorten the lists in the answer but not the counts beside them: 55 other files give
// an other_count of 55 and 40 names.
constexpr std::size_t kListedOtherFiles = 40;
constexpr std::size_t kListedEmptySettings = 40;
constexpr std::size_t kListedSkipped = 200;
constexpr std::size_t kListedAdjusted = 500;

// The punch table against the stored punches; none read is all zeros.
struct PunchCounts {
  // existing is the part of total that is already covered, so total minus existing cannot go below
  // zero. unknown_users counts people, not punches.
  std::uint64_t total = 0, existing = 0, unknown_users = 0;
  struct Day {
    std::string date;
    std::uint64_t fresh = 0, existing = 0;
  };
  std::vector<Day> days;
};

// The new punches are derived, not stored: a total of 10 with 4 existing gives 6 new. A default
// PunchCounts gives zeros and an empty day list, which is how a missing punch table is shown.
json::Value punch_counts_json(const PunchCounts& c) {
  json::Array days;
  for (const auto& d : c.days) days.push_back(json::ordered({{"date", d.date}, {"new", d.fresh}, {"existing", d.existing}}));
  return json::ordered({{"ok", true},
                        {"total_unique", c.total},
                        {"new", c.total - c.existing},
                        {"existing", c.existing},
                        {"unknown_users", c.unknown_users},
                        {"days", std::move(days)}});
}

// What the people preview shows when the folder held no people table.
json::Value empty_people_preview() {
  return json::ordered({{"ok", true}, {"total", 0}, {"create", 0}, {"update", 0}, {"skip", 0}, {"rows", json::Array{}}});
}

// A table that could not be read stands in its place of the preview with why, so the other one
// still shows.
json::Value refused_table(std::string_view why) { return json::ordered({{"ok", false}, {"msg", why}}); }

// A table's preview as it stands in the folder preview: its own "ok" first, then its members.
json::Value readable_table(json::Value preview) {
  // The table's own "ok" stands beside its numbers, apart from the "ok" of the whole answer, which
  // needs both tables.
  preview.members.insert(preview.members.begin(), {"ok", true});
  return preview;
}

// The positions the table would write, or none when it does not check.
std::unordered_set<std::uint32_t> imported_positions(db::Db& db, std::string_view people_text, bool update) {
  std::unordered_set<std::uint32_t> out;
  auto stored = people_import::StoredPeople::load(db);
  if (!stored) return out;
  auto rows = people_import::parse_people_table(db, *stored, people_text);
  if (!rows) return out;
  // The plan serves as a check here and its content is not used: if it is refused, no position
  // counts as imported. The positions come from the parsed rows, and a row without one adds
  // nothing.
  auto plan = people_import::plan_people_import(db, *stored, *rows, update, people_import::ImportFill::keep);
  if (!plan) return out;
  for (const auto& r : *rows)
    if (r.user_no) out.insert(*r.user_no);
  return out;
}

// Sorts each parsed punch into new or existing, in total and by day, and gathers the users that
// neither the register nor the imported table knows. A query that fails ends the count with its
// error, since a partial count would mislead.
base::Outcome<PunchCounts> punch_preview(db::Db& db, std::string_view punch_text,
                                        const std::unordered_set<std::uint32_t>& imported,
                                        const EventPunchKeys& event_punches) {
  std::vector<std::string> warnings;
  const auto punches = legacy::parse_punch_text(punch_text, warnings);
  auto registered_rows = db.query_rows("SELECT user_no FROM users");
  if (!registered_rows) return db::refused(registered_rows.error());
  std::unordered_set<std::uint32_t> registered;
  for (const auto& r : *registered_rows) registered.insert(static_cast<std::uint32_t>(r[0].i));

  struct DayCounts {
    std::uint64_t fresh = 0, existing = 0;
  };
  // Keyed by the date text, so the days come out in ascending order without a separate sort;
  // YYYY-MM-DD sorts as text in the order of the calendar.
  std::map<std::string, DayCounts> days;
  // A set, so a person with 30 punches and no record counts once.
  std::unordered_set<std::uint32_t> unknown;
  std::uint64_t existing = 0;
  for (const auto& p : punches) {
    // A punch that a new history event already stands for counts as existing, so the same moment
    // is not shown as new twice. The key needs the same date, time and user position; a hit also
    // saves the database query.
    bool present = event_punches.contains({p.date, p.time, p.user_no});
    if (!present) {
      auto found = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3)",
                                       p.user_no, p.date, p.time);
      if (!found) return db::refused(found.error());
      present = found->value_or(0) != 0;
    }
    // A position that the people table of the same import brings is not unknown, even though the
    // register does not have it yet.
    if (!registered.contains(p.user_no) && !imported.contains(p.user_no)) unknown.insert(p.user_no);
    DayCounts& d = days[p.date];
    if (present) {
      ++existing;
      ++d.existing;
    } else {
      ++d.fresh;
    }
  }
  PunchCounts counts{.total = punches.size(), .existing = existing, .unknown_users = unknown.size()};
  for (const auto& [date, c] : days) counts.days.push_back({date, c.fresh, c.existing});
  return counts;
}

// Takes at most the first entries of the list, in their order; a shorter list is taken whole.
json::Array texts(const std::vector<std::string>& list, std::size_t first) {
  json::Array out;
  for (std::size_t i = 0; i < list.size() && i < first; ++i) out.emplace_back(list[i]);
  return out;
}

// The name is made from the zone number with the shared pattern, and each period becomes a [start,
// end] pair in the order the zone holds them.
json::Value zone_object(const legacy::LegacyZone& z) {
  json::Array days;
  for (const auto& [start, end] : z.periods) days.emplace_back(json::Array{start, end});
  return json::ordered({{"idx", static_cast<unsigned>(z.number)},
                        {"name", fmt::format(kLegacyZoneName, z.number)},
                        {"holiday_pass", z.holiday_pass},
                        {"link", static_cast<unsigned>(z.link)},
                        {"level", static_cast<unsigned>(z.level)},
                        {"days", std::move(days)}});
}

json::Array holiday_objects(const std::vector<legacy::MonthDay>& days) {
  json::Array out;
  for (const auto& d : days)
    out.push_back(json::ordered({{"month", static_cast<unsigned>(d.month)}, {"day", static_cast<unsigned>(d.day)}}));
  return out;
}

// The capacity the older installation's positions need when it is above the current one, else
// null.
json::Value capacity_advice(db::Db& db, std::optional<std::uint32_t> max_user_no) {
  // Without a known highest position there is nothing to compare, and a position equal to the
  // current capacity still fits, so both give null.
  if (!max_user_no) return nullptr;
  const std::uint32_t current = devices::effective_user_capacity(db);
  if (*max_user_no <= current) return nullptr;
  auto names = devices::list_h_series_devices(db);
  const bool h_devices = names && !names->empty();
  // Stays null when H-series devices are listed or when no option is large enough; the advice is
  // then given without a suggested size.
  json::Value suggest;
  if (!h_devices) {
    for (std::uint32_t option : devices::USER_CAPACITY_OPTIONS) {
      // Takes the first option in list order that holds the position. With options of 1000, 2000
      // and 4000, a highest position of 1500 would give 2000.
      if (option >= *max_user_no) {
        suggest = option;
        break;
      }
    }
  }
  return json::Object{{"current", current}, {"h_devices", h_devices}, {"max_user_no", *max_user_no}, {"suggest", suggest}};
}

}  // namespace

namespace {

// {"users":…,"punches":…}, and whether both tables were read: the answer's "ok".
struct PeoplePunches {
  json::Members members;
  bool read = false;
};

// Previews the two tables independently, so a refused people table does not keep the punch counts
// from being made. A text that is blank after trimming counts as no table: it gives zeros and
// leaves the result read.
PeoplePunches people_punches(db::Db& db, std::string_view people_text, std::string_view punch_text, bool update,
                             const EventPunchKeys& event_punches) {
  const bool has_people = !base::trim_ascii(people_text).empty();
  bool read = true;
  json::Value users = empty_people_preview();
  if (has_people) {
    auto people = people_import::preview_people_import(db, people_text, update, people_import::ImportFill::keep);
    read = people.has_value();
    users = people ? readable_table(std::move(*people)) : refused_table(people.error().refusal.text);
  }
  json::Value counts = punch_counts_json({});
  if (!base::trim_ascii(punch_text).empty()) {
    // The imported positions are worked out before the punches are counted, so that people who
    // arrive with this import are not reported as unknown.
    const auto imported = has_people ? imported_positions(db, people_text, update) : std::unordered_set<std::uint32_t>{};
    auto punches = punch_preview(db, punch_text, imported, event_punches);
    if (!punches) read = false;
    counts = punches ? punch_counts_json(*punches) : refused_table(punches.error().text);
  }
  // Only a preview whose two tables were both read is one that an import can follow.
  return {{{"users", std::move(users)}, {"punches", std::move(counts)}}, read};
}

// The answer of the two tables' previews (and what follows them), "ok" first.
base::Document answer_of(PeoplePunches preview) {
  return base::answer_with_ok(preview.read, json::ordered(std::move(preview.members)));
}

}  // namespace

base::Document legacy_preview_people_punches(db::Db& db, std::string_view people_text, std::string_view punch_text,
                                            bool update, const EventPunchKeys& event_punches) {
  return answer_of(people_punches(db, people_text, punch_text, update, event_punches));
}

// With no event keys, a punch counts as existing here only when the punches table already holds
// it.
base::Document legacy_folder_preview(db::Db& db, std::string_view people_text, std::string_view punch_text, bool update) {
  return legacy_preview_people_punches(db, people_text, punch_text, update, {});
}

base::Outcome<base::Document> preview_document(db::Db& db, const LegacyImportPlan& plan,
                                            const LegacyScanRequest& request, bool update) {
  // One lookup per event serves both the punch keys and the counts.
  EventPunchKeys keys;
  std::uint64_t event_new = 0;
  for (const auto& e : plan.events) {
    auto exists = legacy_event_exists(db, e);
    if (!exists) return db::refused(exists.error());
    // An event already stored is not new and gives no key; its punch, if there is one, is found by
    // the lookup in the punches table.
    if (*exists) continue;
    ++event_new;
    // Other function codes still count as new events but stand for no punch, so they must not hide
    // one from the counts.
    if (e.func_code == 11) keys.emplace(protocol::event_date_text(e), protocol::event_time_text(e), e.user_no);
  }
  PeoplePunches preview = people_punches(db, plan.people_text, plan.punch_text, update, keys);
  // This short answer has no fingerprint, sources or capacity, so a caller must not expect them
  // when "ok" is false.
  if (!preview.read) return answer_of(std::move(preview));

  // Works on a copy because the plan is const. The plan can name a day once per punch line, so the
  // days are sorted and repeats dropped before dut_count is taken.
  std::vector<std::string> days = plan.days;
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());

  json::Array zones;
  for (const auto& z : plan.time_zones) zones.push_back(zone_object(z));

  json::Array controllers;
  for (const auto& c : plan.controllers) {
    // A card machine is matched by address and node together, so another node at the same address
    // still shows as not existing.
    auto exists = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE address=?1 AND node=?2)",
                                      c.address, static_cast<unsigned>(c.node));
    if (!exists) return db::refused(exists.error());
    controllers.push_back(json::Object{{"address", c.address},
                                       {"area", static_cast<unsigned>(c.area)},
                                       {"exists", exists->value_or(0) != 0},
                                       {"name", c.name},
                                       {"node", static_cast<unsigned>(c.node)}});
  }
  // These have no address to look up, so they are listed as not existing and carry an extra
  // "unbound" member that the others lack.
  for (const auto& c : plan.unbound_controllers)
    controllers.push_back(json::Object{{"address", ""},
                                       {"area", static_cast<unsigned>(c.area)},
                                       {"exists", false},
                                       {"name", c.name},
                                       {"node", static_cast<unsigned>(c.node)},
                                       {"unbound", true}});

  // Each event was counted as new at most once, so the existing ones are the rest: 500 events with
  // 120 new give 380 existing.
  const std::uint64_t event_count = plan.events.size();
  json::Value sources = json::ordered({
      {"client_dir", plan.client_dir},
      {"server_dir", plan.server_dir},
      {"date_from", scan_day_text(request.date_from).value_or("")},
      {"date_to", scan_day_text(request.date_to).value_or("")},
      {"user_file", kUserFile},
      {"dut_count", static_cast<std::uint64_t>(days.size())},
      {"days", json::Array(days.begin(), days.end())},
      {"time_zones", std::move(zones)},
      {"time_zone_count", static_cast<std::uint64_t>(plan.time_zones.size())},
      {"holidays", holiday_objects(plan.holidays)},
      {"holiday_count", static_cast<std::uint64_t>(plan.holidays.size())},
      {"special_holidays", holiday_objects(plan.special_holidays)},
      {"special_holiday_count", static_cast<std::uint64_t>(plan.special_holidays.size())},
      {"message_records", plan.message_records},
      {"event_count", event_count},
      {"event_new", event_new},
      {"event_existing", event_count - event_new},
      {"other_count", static_cast<std::uint64_t>(plan.other_files.size())},
      {"other_files", texts(plan.other_files, kListedOtherFiles)},
      {"empty_settings", texts(plan.empty_settings, kListedEmptySettings)},
      {"skipped", texts(plan.skipped, kListedSkipped)},
      {"adjusted", texts(plan.adjusted, kListedAdjusted)},
      {"controllers", std::move(controllers)},
  });
  json::Members& members = preview.members;
  members.emplace_back("fingerprint", plan.fingerprint);
  members.emplace_back("sources", std::move(sources));
  members.emplace_back("capacity", capacity_advice(db, plan.source_max_user_no));
  return answer_of(std::move(preview));
}

// An error of the scan is passed on unchanged; a refused table, by contrast, comes back as a
// document that is not ok.
base::Outcome<base::Document> legacy_install_preview(db::Db& db, const LegacyScanRequest& request, bool update) {
  auto plan = build_legacy_import_plan(db, request, update);
  if (!plan) return std::unexpected(plan.error());
  return preview_document(db, *plan, request, update);
}

base::Outcome<base::Document> legacy_install_preview(db::Db& db, const LegacyScanRequest& request, bool update,
                                                  const legacy::AreaConnectionReader& read_area) {
  auto plan = build_legacy_import_plan(db, request, update, read_area);
  if (!plan) return std::unexpected(plan.error());
  return preview_document(db, *plan, request, update);
}

}  // namespace legacy_migration
