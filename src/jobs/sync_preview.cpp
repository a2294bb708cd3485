/*
 * Compares what the database would put on one card machine with what that machine holds now, and
 * answers with a JSON report of the differences. sync_preview reads the machine's row and settings
 * from the database, then sends the machine reads through one Reader, whose silence flag is shared
 * by the clock, zone, holiday and people comparisons. A machine read that fails becomes an error
 * text or an unknown person, while most database failures end the preview. Once the comparisons
 * are done, people who differ are planned again over all active machines to get their change
 * entries.
 */
#include "jobs/sync_preview.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_writer.h"
#include "db/settings.h"
#include "timezones/config_token.h"
#include "devices/live_state.h"
#include "devices/positions.h"
#include "jobs/device_checks.h"
#include "people/device_user_record.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"
#include "protocol/device_params.h"
#include "protocol/exchange.h"
#include "protocol/persons.h"
#include "protocol/timezones_cmd.h"
#include "text/big5.h"
#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace jobs {
namespace {

using base::json::Value;

constexpr std::string_view kClockUnreadText = "卡機時鐘無法讀回";
constexpr auto kHZoneRangeText = "H 系列時段 {} 超出支援範圍 1～11";
constexpr auto kZoneUnreadText = "時段 {} 無法讀回";
constexpr std::string_view kHolidaysUnreadText = "假日表無法讀回";
constexpr std::string_view kAliasLabel = "姓名／別名";
constexpr std::string_view kAliasUnreadLabel = "姓名／別名讀回失敗";
constexpr std::string_view kNeedPinReason = "需補密碼，略過";
constexpr std::string_view kSkippedPrefix = "略過：";
// On an H-series machine a zone above this is not read at all; it gets the range error instead.
constexpr std::uint8_t kHLastZone = 11;
constexpr std::uint8_t kELinkCap = 64;
// Both the length of one zone read and the distance between zones: zone 3 starts 96 bytes after
// the base.
constexpr std::size_t kHZoneBlock = 32;
// Room for 120 dates of two bytes each.
constexpr std::size_t kHHolidayBytes = 240;
constexpr std::int64_t kScanFreshMinutes = 10;
// From this mode upwards a slot counts as in use even with no card and no PIN.
constexpr std::int64_t kMachineOnlyMode = 64;

// A person starts as unknown and stays so unless every read for them succeeds. Only different
// leads to a change entry.
enum class PersonState { match, different, unknown };

std::string_view state_text(PersonState s) {
  switch (s) {
    case PersonState::match: return "match";
    case PersonState::different: return "different";
    case PersonState::unknown: return "unknown";
  }
  return "unknown";
}

// One person's outcome. The fields can be filled while the state is still unknown: a failed alias
// read adds its own label and keeps the labels found before it.
struct Comparison {
  std::uint32_t user_no = 0;
  std::string name;
  PersonState state = PersonState::unknown;
  std::vector<std::string> fields;
};

// The card machine's reads; after the first read that gets no answer at all it is asked nothing
// more, so a switched-off machine costs one time-out instead of one per item.
class Reader {
 public:
  Reader(std::string address, std::uint8_t node) : address_(std::move(address)), node_(node) {}
  const std::string& address() const { return address_; }
  std::uint8_t node() const { return node_; }

  // Runs one machine read and turns its failure into an empty optional, so callers see no error
  // detail. The callable must return an expected-like result; it is not run at all once the
  // machine has been silent.
  template <class Read>
  auto read(Read&& r) -> std::optional<typename decltype(r())::value_type> {
    if (silent_) return std::nullopt;
    auto result = r();
    if (!result) {
      // An error that did come with an answer leaves the flag down, so one refused item does not
      // stop the reads after it.
      silent_ = protocol::is_unanswered(result.error());
      return std::nullopt;
    }
    return std::move(*result);
  }

 private:
  std::string address_;
  std::uint8_t node_;
  bool silent_ = false;
};

// Card-machine clock minus host local clock; none when unreadable.
std::optional<std::int64_t> clock_offset(Reader& reader) {
  auto record = reader.read([&] { return protocol::read_device_clock(reader.address(), reader.node()); });
  if (!record) return std::nullopt;
  return devices::device_clock_drift(*record);
}

// An E-series zone as read back: a stored link above 64 is held as 64.
bool e_zone_matches(const protocol::DeviceZone& expected, const timezones::Zone& stored,
                    const protocol::DeviceZone& read) {
  // The link is taken from the stored zone and capped here: a stored link of 100 matches a machine
  // that reads back 64, and a stored 20 matches only 20.
  return read.holiday_pass == expected.holiday_pass && read.link == std::min(stored.link, kELinkCap) &&
         read.level == expected.level && read.days == expected.days;
}

// The checked count includes zones whose read failed; those are named in the errors and not in the
// differing list.
struct ZoneReport {
  int checked = 0;
  std::vector<unsigned> differing;
};

// Sorts each zone into one outcome: out of range, unreadable, differing or the same. The first two
// add an error text, the third its number, and the last leaves only the count.
ZoneReport compare_zones(Reader& reader, bool h_series, const std::vector<timezones::Zone>& zones,
                         base::json::Array& errors) {
  ZoneReport out;
  for (const auto& zone : zones) {
    // Passed over before the count goes up, so a zone out of range is not reported as checked.
    if (h_series && zone.idx > kHLastZone) {
      errors.emplace_back(fmt::format(kHZoneRangeText, zone.idx));
      continue;
    }
    ++out.checked;
    const protocol::DeviceZone expected = device_zone_of(zone);
    bool same = false;
    bool read_ok = false;
    if (h_series) {
      const std::uint16_t at = protocol::kHZoneBase + kHZoneBlock * zone.idx;
      auto bytes = reader.read([&] { return protocol::read_device_eeprom(reader.address(), reader.node(), at, kHZoneBlock); });
      if (bytes) {
        read_ok = true;
        const auto block = protocol::encode_time_zone_block(expected);
        // The length is tested first because std::equal takes as many bytes from the answer as the
        // encoded block has and would run past the end of a short one.
        same = bytes->size() == kHZoneBlock && std::equal(block.begin(), block.end(), bytes->begin());
      }
    } else {
      auto read = reader.read([&] { return protocol::read_device_time_zone(reader.address(), reader.node(), zone.idx); });
      if (read) {
        read_ok = true;
        same = e_zone_matches(expected, zone, *read);
      }
    }
    // Also reached without asking when the reader has gone silent, so each remaining zone still
    // gets its own error text.
    if (!read_ok) {
      errors.emplace_back(fmt::format(kZoneUnreadText, zone.idx));
    } else if (!same) {
      out.differing.push_back(zone.idx);
    }
  }
  return out;
}

// False means either that the dates differ or that they could not be read; the added error text
// tells the two apart. The expected list is taken by value because it is sorted here.
bool compare_holidays(Reader& reader, bool h_series, std::vector<timezones::MonthDay> expected,
                      base::json::Array& errors) {
  std::optional<std::vector<timezones::MonthDay>> held;
  if (h_series) {
    auto bytes = reader.read(
        [&] { return protocol::read_device_eeprom(reader.address(), reader.node(), protocol::kHHolidayBase, kHHolidayBytes); });
    if (bytes) {
      held.emplace();
      // Takes the bytes in pairs and drops pairs of two zeros as empty places: 1,1,0,0,10,10 gives
      // the dates (1,1) and (10,10). The bound i + 1 leaves out an odd last byte instead of
      // reading beyond it.
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        if ((*bytes)[i] != 0 || (*bytes)[i + 1] != 0) held->emplace_back((*bytes)[i], (*bytes)[i + 1]);
      }
    }
  } else {
    auto dates = reader.read([&] {
      return protocol::read_device_holidays(reader.address(), reader.node(), static_cast<std::uint8_t>(protocol::kMaxHolidays));
    });
    if (dates) {
      held.emplace();
      for (const auto& d : *dates) {
        // Here an empty place is a pair of 0xFF, unlike the zeros of the H series.
        if (d.first != 0xFF || d.second != 0xFF) held->push_back(d);
      }
    }
  }
  if (!held) {
    errors.emplace_back(kHolidaysUnreadText);
    return false;
  }
  // With both lists sorted, the order of the places on the machine does not matter. Repeats still
  // do: a date held twice does not match the same date expected once.
  std::sort(held->begin(), held->end());
  std::sort(expected.begin(), expected.end());
  return *held == expected;
}

// Finds the plan's entry for one machine, matching address and node together. The pointer leads
// into the plan, so the plan must outlive its use; it is null when the plan has no entry for that
// machine.
const people::DeviceUserEntry* entry_for(const people::DeviceUserPlan& plan, std::string_view address,
                                         std::uint8_t node) {
  for (const auto& e : plan.entries) {
    if (e.address == address && e.node == node) return &e;
  }
  return nullptr;
}

// Fills in the fields and state of one person. Each early return leaves the state unknown, since
// the state is set only on the last line, after all reads have succeeded.
void compare_person(Reader& reader, bool h_series, const people::DeviceUserPlan& plan,
                    const people::DeviceUserEntry& entry, Comparison& c) {
  const protocol::CtrlUser& want = entry.record;
  const auto position = static_cast<std::uint16_t>(c.user_no);
  if (h_series) {
    auto held = reader.read([&] { return protocol::read_device_user(reader.address(), reader.node(), position); });
    if (!held) return;
    // The H series holds mode and flag in one byte: the low two bits of the access mode, with the
    // top bit for antipassback. Access mode 2 with antipassback gives 0x82, without it 0x02, and
    // the whole byte must be equal.
    const std::uint8_t mode = static_cast<std::uint8_t>((want.access_mode & 0x03) | (want.antipassback ? 0x80 : 0));
    if (held->card_tag != want.card_tag) c.fields.emplace_back("卡號");
    if (held->pin != want.pin) c.fields.emplace_back("PIN");
    if (held->mode != mode) c.fields.emplace_back("存取模式／旗標");
    if (held->zone != want.zone) c.fields.emplace_back("時段");
  } else {
    auto held = reader.read([&] { return protocol::read_person_records(reader.address(), reader.node(), position, 1); });
    // An answer without a record counts as unread, not as a difference.
    if (!held || held->empty()) return;
    c.fields = protocol::diff_device_user_fields(want, held->front());
    // Encoded and padded before comparing, because the names are compared as the machine's bytes
    // and not as text.
    const protocol::NameField alias = protocol::pad_name16(text::big5_encode(plan.alias));
    auto names = reader.read([&] { return protocol::read_aliases(reader.address(), reader.node(), position, 1); });
    if (!names) {
      // The state stays unknown even if the record already showed differences, so this person gets
      // no change entry.
      c.fields.emplace_back(kAliasUnreadLabel);
      return;
    }
    if (names->empty() || names->front() != alias) c.fields.emplace_back(kAliasLabel);
  }
  c.state = c.fields.empty() ? PersonState::match : PersonState::different;
}

Value text_list(const std::vector<std::string>& texts) {
  base::json::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// The positions of the newest ledger scan, when it is complete and recent, that hold something
// for nobody compared; none when there is no such scan.
db::Result<std::optional<std::vector<unsigned>>> machine_only_slots(db::Db& db, std::string_view key,
                                                                    const std::set<std::uint32_t>& compared) {
  // Only the newest scan is looked at, whatever its state: a scan still unfinished hides an older
  // complete one. At 12:00:00 a scan finished at 11:50:00 still counts and one finished at
  // 11:49:59 does not.
  auto scan = db.query_rows(
      "SELECT id,state='complete' AND finished_at IS NOT NULL AND finished_at>=datetime(?2,?3) FROM device_scans "
      "WHERE device_key=?1 ORDER BY id DESC LIMIT 1",
      key, db::utc_now_text(), fmt::format("-{} minutes", kScanFreshMinutes));
  if (!scan) return std::unexpected(scan.error());
  if (scan->empty() || scan->front()[1].i == 0) return std::optional<std::vector<unsigned>>{};
  auto slots = db.query_rows("SELECT user_no,card_tag,pin,mode FROM device_slots WHERE scan_id=?1 ORDER BY user_no",
                             scan->front()[0].i);
  if (!slots) return std::unexpected(slots.error());
  std::vector<unsigned> out;
  for (const auto& r : *slots) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    // Card 0, PIN 0 and mode 2 is an empty slot; the same with mode 64 is in use.
    const bool holds = r[1].i != 0 || r[2].i != 0 || r[3].i >= kMachineOnlyMode;
    if (holds && !compared.contains(user_no)) out.push_back(user_no);
  }
  return std::optional(std::move(out));
}

// The change entry of a person who differs; none when the person is left out.
db::Result<std::optional<Value>> change_entry(db::Db& db, const std::vector<devices::Endpoint>& active, const devices::Endpoint& device,
                                              const Comparison& c) {
  // A person whose row has gone since the list was read ends the preview with NoRows; only a
  // missing plan or machine entry leaves the person out.
  auto name = db.query_rows("SELECT COALESCE(name,'') FROM users WHERE user_no=?1", c.user_no);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, "Query returned no rows"});
  // Planned over all active machines, whereas the comparison used a plan for this machine alone.
  // The limits are therefore checked on every entry of the plan, and the token is this wider
  // plan's fingerprint.
  auto plan = people::load_device_user_record(db, active, c.user_no);
  if (!plan || !entry_for(*plan, device.address, device.node)) return std::optional<Value>{};
  devices::PersonWriteTarget target{c.user_no, {}};
  for (const auto& e : plan->entries) {
    target.devices.push_back({e.address, e.node, e.record.pin, e.record.access_mode});
  }
  // The state must stay the third member, because the blocked case overwrites it by index.
  base::json::Members members = {
      {"user_no", c.user_no}, {"name", name->front()[0].s}, {"state", "different"}, {"fields", text_list(c.fields)}};
  if (auto checked = devices::check_person_device_limits(db, target); checked) {
    members.emplace_back("preview_token", plan->fingerprint);
  } else {
    members[2].second = "blocked";
    // The missing-PIN case is recognised by its exact text and given a shorter reason; other
    // refusals keep their own text behind the prefix. A blocked person gets a reason and no
    // preview token.
    members.emplace_back("reason", checked.error().text == devices::kCardPinWithoutPinText
                                       ? std::string(kNeedPinReason)
                                       : fmt::format("{}{}", kSkippedPrefix, checked.error().text));
  }
  return std::optional(base::json::ordered(std::move(members)));
}

}  // namespace

// Matches by formatted device key and returns a copy, so the result does not depend on the list
// staying alive; none when no active machine has the key.
std::optional<devices::Endpoint> find_active_device(const std::vector<devices::Endpoint>& active,
                                                    std::string_view device_key) {
  auto found = std::find_if(active.begin(), active.end(),
                            [&](const devices::Endpoint& d) { return devices::format_device_key(d.address, d.node) == device_key; });
  if (found == active.end()) return std::nullopt;
  return *found;
}

// The row, settings and config token are read before the machine is asked anything, so an unknown
// or retired machine ends in NoRows without any traffic to it.
db::Result<base::Document> sync_preview(db::Db& db, const std::vector<devices::Endpoint>& active,
                                     const devices::Endpoint& device) {
  const std::string device_key = devices::format_device_key(device.address, device.node);

  auto row = db.query_rows("SELECT name,model FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL",
                           device_key);
  if (!row) return std::unexpected(row.error());
  if (row->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, "Query returned no rows"});
  const std::string name = row->front()[0].s;
  const std::string model = row->front()[1].s;
  auto zone_count = db.query_int("SELECT COUNT(*) FROM time_zones");
  if (!zone_count) return std::unexpected(zone_count.error());
  // Used only for the number of holidays in the answer; the comparison with the machine uses
  // device_holiday_list.
  auto upcoming = timezones::upcoming_holiday_dates(db);
  if (!upcoming) return std::unexpected(upcoming.error());
  auto token = timezones::device_sync_config_token(db);
  if (!token) return std::unexpected(token.error());
  // A model other than exactly H is read the E-series way.
  const bool h_series = model == "H";

  Reader reader(device.address, device.node);
  base::json::Array errors;
  // As the first read, this is where a switched-off machine costs its time-out; the zone, holiday
  // and people reads then come back empty at once.
  const std::optional<std::int64_t> clock_seconds = clock_offset(reader);
  if (!clock_seconds) errors.emplace_back(kClockUnreadText);
  // Taken right after the clock read and before the longer reads, so that it dates the clock
  // offset and not the end of the preview.
  const std::int64_t preview_at =
      std::chrono::duration_cast<std::chrono::seconds>(platform::wall_now().time_since_epoch()).count();

  auto zones = timezones::load_time_zones(db);
  if (!zones) return std::unexpected(zones.error());
  const ZoneReport zone_report = compare_zones(reader, h_series, *zones, errors);
  auto expected_holidays = timezones::device_holiday_list(db);
  if (!expected_holidays) return std::unexpected(expected_holidays.error());
  const bool holidays_match = compare_holidays(reader, h_series, *expected_holidays, errors);

  auto total = db.query_int("SELECT COUNT(*) FROM users");
  if (!total) return std::unexpected(total.error());
  auto people_rows = db.query_rows("SELECT user_no,COALESCE(name,'') FROM users ORDER BY user_no LIMIT ?1",
                                   static_cast<std::int64_t>(kPreviewPeopleLimit));
  if (!people_rows) return std::unexpected(people_rows.error());
  // False when the limit cut the list short: 100 rows read out of 150 people is not complete.
  const bool complete = static_cast<std::int64_t>(people_rows->size()) == total->value_or(0);

  const std::vector<devices::Endpoint> this_device{device};
  std::vector<Comparison> compared;
  std::set<std::uint32_t> compared_numbers;
  for (const auto& r : *people_rows) {
    Comparison c{static_cast<std::uint32_t>(r[0].i), r[1].s, PersonState::unknown, {}};
    compared_numbers.insert(c.user_no);
    auto plan = people::load_device_user_record(db, this_device, c.user_no);
    // A plan that fails to load does not end the preview; the person is listed as unknown.
    const people::DeviceUserEntry* entry = plan ? entry_for(*plan, device.address, device.node) : nullptr;
    if (entry) compare_person(reader, h_series, *plan, *entry, c);
    compared.push_back(std::move(c));
  }

  std::optional<std::vector<unsigned>> machine_only;
  // With a shortened list, people beyond the limit would look like slots that belong to nobody, so
  // the scan is consulted only when everybody was compared.
  if (complete && !h_series) {
    auto slots = machine_only_slots(db, device_key, compared_numbers);
    if (!slots) return std::unexpected(slots.error());
    machine_only = std::move(*slots);
  }

  base::json::Array changes;
  base::json::Array system_users;
  // Each compared person is listed under system_users, but only those who differ go on to
  // change_entry, which may still leave them out.
  for (const auto& c : compared) {
    system_users.push_back(base::json::ordered(
        {{"user_no", c.user_no}, {"name", c.name}, {"state", state_text(c.state)}, {"fields", text_list(c.fields)}}));
    if (c.state != PersonState::different) continue;
    auto entry = change_entry(db, active, device, c);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) changes.push_back(std::move(**entry));
  }

  base::json::Array zone_numbers;
  for (unsigned n : zone_report.differing) zone_numbers.emplace_back(n);
  base::json::Array slot_numbers;
  // The list is empty both when nothing was found and when no scan could be used;
  // machine_only_checked tells the two apart.
  if (machine_only) {
    for (unsigned n : *machine_only) slot_numbers.emplace_back(n);
  }
  // Counted before system_users is moved into the readback.
  const std::size_t checked = system_users.size();
  Value readback = base::json::ordered({
      {"clock_seconds", clock_seconds},
      {"timezone_checked", zone_report.checked},
      {"timezones", std::move(zone_numbers)},
      {"holidays_match", holidays_match},
      {"errors", std::move(errors)},
      {"system_users_checked", checked},
      {"system_users_total", total->value_or(0)},
      {"system_users_complete", complete},
      {"system_users", std::move(system_users)},
      {"machine_only_checked", machine_only.has_value()},
      {"machine_only_slots", std::move(slot_numbers)},
  });
  return base::answer_with_ok(true, base::json::ordered({
      {"device", device_key},
      {"name", name},
      {"model", model},
      {"clock_preview_at", preview_at},
      {"config_token", *token},
      {"timezones", zone_count->value_or(0)},
      {"holidays", upcoming->size()},
      {"readback", std::move(readback)},
      {"people", std::move(changes)},
  }));
}

}  // namespace jobs
