/*
 * Builds one JSON object for the home page from many independent reads. overview_api takes the
 * clock once, derives the day's start from it, and adds members as the session's permissions
 * allow. The card-machine side is read first, lent to the to-do writer, and then moved into the
 * answer, so that order matters. The feed functions append to one shared vector, which is sorted
 * by a local time text and cut at the end. A failed required read ends the whole answer, while
 * optional blocks are left out.
 */
#include "home/home_overview.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "access/door_commands.h"
#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "auth/route_permissions.h"
#include "base/json.h"
#include "base/parse.h"
#include "home/overview_me.h"
#include "home/today_passes.h"
#include "home/usage_profile.h"
#include "machine_console/reach_checks.h"
#include "protocol/exchange.h"
#include "protocol/transport.h"

namespace home {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::int64_t kOverviewHours = 24;
// With the door events' own limit of 200 and at most one backup entry, these caps bound the feed
// before its cut: 200 + 50 + 50 + 10 + 1 = 311 entries.
constexpr int kDoorCommandLimit = 50;
constexpr int kLinkChangeLimit = 50;
constexpr int kUpdateLimit = 10;

// Bound as ?2 in the three card-machine queries. The event and command queries use it when the
// name snapshot is empty, the link query when configured_devices has no name for the key.
constexpr std::string_view kDeletedDeviceName = "已刪除的卡機";
constexpr std::string_view kSystemDevice = "系統";
constexpr std::string_view kNameHeadSeparator = "｜";
constexpr std::string_view kAllowHead = "允許";
constexpr std::string_view kLinkOnlineText = "連線｜恢復連線";
constexpr std::string_view kLinkOfflineText = "連線｜主機連不上卡機";
constexpr std::string_view kLinkHead = "連線｜";
constexpr std::string_view kDoorCommandPrefix = "遠端開門｜";
constexpr std::string_view kBackupOkText = "備份｜每日備份完成";
constexpr std::string_view kBackupFailedPrefix = "備份｜每日備份失敗：";
constexpr std::string_view kUpdateDoneText = "更新｜已更新到 {}";
constexpr std::string_view kUpdateApplyingText = "更新｜正在更新到 {}";
constexpr std::string_view kUpdateFailedText = "更新｜更新到 {} 失敗，已保留原版本";

constexpr std::string_view kActivePeopleSql = "SELECT COUNT(*) FROM users WHERE employment_status<>'inactive'";
// The node falls back from the snapshot to the live column and then to 0. Newest first, so the
// limit drops the oldest; as it equals the feed's own cap, an event dropped here could not have
// reached the finished feed.
constexpr std::string_view kDoorEventsSql =
    "SELECT event_time,COALESCE(event_name,''),COALESCE(name_snapshot,''),"
    "COALESCE(device_node_snapshot,node,0),"
    "CASE WHEN COALESCE(device_name_snapshot,'')<>'' THEN device_name_snapshot ELSE ?2 END,"
    "COALESCE(source_device,''),COALESCE(card_display,'') FROM access_events "
    "WHERE event_time>=?1 ORDER BY event_time DESC,id DESC LIMIT ?3";
constexpr std::string_view kDoorCommandsSql =
    "SELECT created_at,COALESCE(device_node_snapshot,node,0),"
    "CASE WHEN COALESCE(device_name_snapshot,'')<>'' THEN device_name_snapshot ELSE ?2 END,"
    "device_key,actor_name,door,state FROM door_commands WHERE created_at>=?1 ORDER BY id DESC LIMIT ?3";
// With each change: the card machine's address, and the failure event collection heard last when
// the change is the newest of its machine (what is known of an outage that still lasts).
constexpr std::string_view kLinkChangesSql =
    "SELECT l.at,l.state,l.source_device,COALESCE(d.node,0),COALESCE(d.name,?2),COALESCE(d.address,''),"
    "CASE WHEN l.id=(SELECT MAX(id) FROM device_link_log WHERE source_device=l.source_device) "
    "THEN COALESCE(t.detail,'') ELSE '' END FROM device_link_log l "
    "LEFT JOIN configured_devices d ON d.device_key=l.source_device "
    "LEFT JOIN event_transport_detail t ON t.source_device=l.source_device WHERE l.at>=?1 ORDER BY l.id DESC LIMIT ?3";
// A finished_at that is empty or NULL fails the test, and started_at then stands in, so the entry
// still has a time to sort by.
constexpr std::string_view kBackupRunSql =
    "SELECT CASE WHEN finished_at<>'' THEN finished_at ELSE started_at END,status,detail "
    "FROM scheduled_backup_runs WHERE run_date=?1 LIMIT 1";
// Here started_at is a number of seconds since the epoch, unlike the local time texts the other
// feed queries compare.
constexpr std::string_view kUpdateRunsSql =
    "SELECT started_at,to_version,state FROM update_runs WHERE started_at>=?1 ORDER BY id DESC LIMIT ?2";

// sort_key is a local "YYYY-MM-DD HH:MM:SS" text. Its fixed width, largest unit first, makes a
// plain string comparison a comparison of times, so a new source has to supply the same form.
struct FeedEntry {
  std::string sort_key;
  Object json;
};

std::string local_text(const platform::LocalTime& lt) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
}

// The length test comes first because the fixed positions below are read without further bounds
// checks. The two dashes of the date are left to parse_iso_date.
std::optional<platform::LocalTime> read_local_text(std::string_view s) {
  if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto date = base::parse_iso_date(s.substr(0, 10));
  const auto h = base::parse_u8(s.substr(11, 2));
  const auto m = base::parse_u8(s.substr(14, 2));
  const auto sec = base::parse_u8(s.substr(17, 2));
  // Both characters of a pair must be digits, whatever else the number parser may accept. The cast
  // is needed because isdigit is undefined for negative char values, which UTF-8 bytes can be.
  const auto digits = [&](std::size_t at) {
    return std::isdigit(static_cast<unsigned char>(s[at])) && std::isdigit(static_cast<unsigned char>(s[at + 1]));
  };
  // A second of 60 passes here; stored_time_text still puts it through its round trip.
  if (!date || !h || !m || !sec || !digits(11) || !digits(14) || !digits(17) || *h > 23 || *m > 59 || *sec > 60)
    return std::nullopt;
  return platform::LocalTime{static_cast<int>(date->year()), static_cast<int>(static_cast<unsigned>(date->month())),
                             static_cast<int>(static_cast<unsigned>(date->day())), *h, *m, *sec};
}

bool same_wall_time(const platform::LocalTime& a, const platform::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// An unreadable time becomes a JSON null rather than dropping the entry; the feed still sorts that
// entry by its raw text.
Value stored_at(std::string_view stored) {
  auto text = stored_time_text(stored);
  return text ? Value(std::move(*text)) : Value();
}

std::string device_text(std::int64_t node, std::string_view name) { return fmt::format("{}-{}", node, name); }

// The part before the first full-width bar, or the whole name without one: "允許｜X" gives "允許". The
// result views the caller's text and must not outlive it.
std::string_view name_head(std::string_view name) {
  const std::size_t at = name.find(kNameHeadSeparator);
  return at == std::string_view::npos ? name : name.substr(0, at);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The order of the tests decides mixed names. "警報｜恢復" has a head from the bad list but contains a
// recovery word, so it returns "ok" before that list is reached; likewise a recovery word wins
// over an outage word.
std::string_view door_event_tone(std::string_view name) {
  const std::string_view head = name_head(name);
  if (head == kAllowHead) return "ok";
  if (contains(name, "恢復") || contains(name, "上線")) return "ok";
  if (head == "拒絕" || head == "警報" || head == "求助" || head == "故障") return "bad";
  if (contains(name, "中斷") || contains(name, "離線")) return "warn";
  return "info";
}

// Compares the head exactly, so a name that merely contains one of these words further on is a
// "device" entry.
std::string_view door_event_kind(std::string_view name) {
  const std::string_view head = name_head(name);
  return head == kAllowHead || head == "拒絕" || head == "出門" || head == "操作" ? "pass" : "device";
}

// The one place that sets the member names of a feed entry, so every source yields the same shape;
// door_events may add "card" afterwards.
Object feed_entry(Value at, std::string_view device, std::string_view device_key, std::string_view kind,
                  std::string_view name, std::string text, std::string_view tone) {
  return Object{{"at", std::move(at)}, {"device", device}, {"device_key", device_key}, {"kind", kind},
                {"name", name},        {"text", std::move(text)}, {"tone", tone}};
}

Object system_entry(Value at, std::string text, std::string_view tone) {
  return feed_entry(std::move(at), kSystemDevice, "", "system", "", std::move(text), tone);
}

// A step gives an error, false at the end, or true with a row. On an error the entries already
// pushed stay in the feed, which does no harm because overview_api then abandons the answer.
db::Status door_events(db::Db& db, const std::string& today_start, bool with_card, std::vector<FeedEntry>& feed) {
  auto st = db.prepare(kDoorEventsSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(today_start, kDeletedDeviceName, static_cast<std::int64_t>(kFeedLimit)); !b) return b;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const std::string time = st->text(0), name = st->text(1);
    Object entry = feed_entry(stored_at(time), device_text(st->int64(3), st->text(4)), st->text(5),
                              door_event_kind(name), st->text(2), name, door_event_tone(name));
    // Card numbers go out only to holders of "access"; for a plain viewer without it the member is
    // absent, not empty.
    if (with_card) entry["card"] = st->text(6);
    feed.push_back({time, std::move(entry)});
  }
}

// "confirmed" is the one state shown as "ok"; the others are "warn", so a command still under way
// is never shown as done.
db::Status door_commands(db::Db& db, const std::string& today_start, std::vector<FeedEntry>& feed) {
  auto st = db.prepare(kDoorCommandsSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(today_start, kDeletedDeviceName, kDoorCommandLimit); !b) return b;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const std::string time = st->text(0), state = st->text(6);
    std::string text = std::string(kDoorCommandPrefix) + access_rights::door_command_state_text(st->text(5), state);
    feed.push_back({time, feed_entry(stored_at(time), device_text(st->int64(1), st->text(2)), st->text(3), "pass",
                                     st->text(4), std::move(text), state == "confirmed" ? "ok" : "warn")});
  }
}

// Picks one of three texts for a link change. For an offline row the reason is known only if it is
// its machine's newest change; an older one has an empty detail and gets the general offline text.
db::Status link_changes(db::Db& db, const std::string& today_start, std::vector<FeedEntry>& feed) {
  auto st = db.prepare(kLinkChangesSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(today_start, kDeletedDeviceName, kLinkChangeLimit); !b) return b;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const std::string time = st->text(0);
    // Tested before the detail, because a newest row that is online can still carry the text of an
    // earlier failure.
    const bool online = st->text(1) == "online";
    // A machine whose address took the connection and stayed silent is not one the host cannot reach.
    const bool silent = !online && st->text(6) == protocol::kNoResponseText &&
                        !protocol::is_serial_port_name(st->text(5));
    const std::string text = online   ? std::string(kLinkOnlineText)
                             : silent ? std::string(kLinkHead) + std::string(machine_console::kAddressAnswersMachineSilentText)
                                      : std::string(kLinkOfflineText);
    feed.push_back({time, feed_entry(stored_at(time), device_text(st->int64(3), st->text(4)), st->text(2), "device",
                                     "", text, online ? "ok" : "warn")});
  }
}

// Adds today's backup result and the day's updates. The backup is found by its run date, the
// updates by their start instant, which is why both forms of today are passed.
db::Status system_feed(db::Db& db, const std::string& today, const std::string& today_start,
                       std::vector<FeedEntry>& feed) {
  auto backup = db.query_rows(kBackupRunSql, today);
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty()) {
    const db::Row& row = backup->front();
    const std::string finished = row[0].s, status = row[1].s;
    // A backup still running has no result to tell, so it adds no entry.
    if (status != "running") {
      const bool ok = status == "ok";
      feed.push_back({finished, system_entry(stored_at(finished),
                                             ok ? std::string(kBackupOkText)
                                                : std::string(kBackupFailedPrefix) + row[2].s,
                                             ok ? "ok" : "bad")});
    }
  }
  // Local midnight as epoch seconds, to match update_runs. At +08:00 it lies 28800 seconds before
  // midnight UTC of the same date. Were the text unreadable, 0 would leave the row limit as the
  // one bound.
  std::int64_t since = 0;
  if (auto lt = read_local_text(today_start)) {
    const platform::WallTime start = platform::from_local(*lt);
    since = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  }
  auto st = db.prepare(kUpdateRunsSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(since, kUpdateLimit); !b) return b;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const platform::WallTime at{std::chrono::seconds(st->int64(0))};
    const std::string version = st->text(1), state = st->text(2);
    // A state other than "success" or "applying" is told as a failure, and the tone below follows
    // the same split.
    std::string text = state == "success"    ? fmt::format(kUpdateDoneText, version)
                       : state == "applying" ? fmt::format(kUpdateApplyingText, version)
                                             : fmt::format(kUpdateFailedText, version);
    const std::string_view tone = state == "success" ? "ok" : state == "applying" ? "info" : "bad";
    // The instant is turned back into local text for the sort key, so updates fall in the right
    // place among entries whose keys are stored local texts.
    feed.push_back({local_text(platform::to_local(at)), system_entry(overview_time_text(at), std::move(text), tone)});
  }
}

// None when the module is off or a read fails. The caller then leaves the member out, so trouble
// in attendance does not cost the rest of the page.
std::optional<Value> attendance_block(db::Db& db) {
  if (!read_usage_profile(db).attendance) return std::nullopt;
  auto day = attendance::attendance_today(db);
  if (!day) return std::nullopt;
  auto board = attendance::attendance_day_counts_board(db, *day);
  if (!board) return std::nullopt;
  const attendance::DaySummary& counts = board->summary;
  return Value(Object{{"day", *day},
                      {"early", counts.early},
                      {"expected", counts.expected},
                      {"late", counts.late},
                      {"missing", counts.needs_review}});
}

// Turns a finished JSON text back into a value so that it can be nested in the answer instead of
// being quoted as a string. Text that does not parse becomes null.
Value parsed_or_null(const std::string& text) {
  auto doc = base::json::parse(text);
  return doc ? std::move(*doc) : Value();
}

Value sync_counts(const jobs::SyncTally& tally) {
  return Object{{"departed", tally.open_departed}, {"open", tally.open_people}};
}


// Reads the tally once and uses it twice, for the devices overview and for the sync counts. The
// three reads are required: an error in one is returned and ends the answer.
db::Result<DeviceSide> device_side(db::Db& db, bool access) {
  DeviceSide side;
  auto tally = jobs::tally_sync_states(db);
  if (!tally) return std::unexpected(tally.error());
  auto overview = jobs::read_devices_overview(db, kOverviewHours, *tally);
  if (!overview) return std::unexpected(overview.error());
  side.devices = parsed_or_null(jobs::devices_overview_json(*overview));
  // Moved only after the JSON above has been written from it.
  side.overview = std::move(*overview);
  auto status = event::read_collection_status(db);
  if (!status) return std::unexpected(status.error());
  // The section holds the status route's answer, "ok" among its members by name.
  side.ingestion = parsed_or_null(base::json::dump(event::collection_status_members(*status)));
  side.ingestion.object.emplace("ok", true);
  side.collection = std::move(*status);
  // Without access the optional stays empty, and overview_api writes no "sync" member.
  if (access) side.sync = std::move(*tally);
  return side;
}


}  // namespace

std::string overview_time_text(platform::WallTime t) {
  using namespace std::chrono;
  // Whole seconds first, so the local fields and the offset come from the same instant and no
  // fraction distorts the difference.
  const auto whole = time_point_cast<seconds>(t);
  const platform::LocalTime lt = platform::to_local(whole);
  const sys_days day{year{lt.year} / lt.month / lt.day};
  // The local fields counted as though they were UTC. Their distance from the real instant is the
  // zone's offset at that moment, daylight saving included: local 08:00 at 00:00 UTC gives 28800
  // seconds, 480 minutes, "+08:00".
  const std::int64_t wall = duration_cast<seconds>(day.time_since_epoch()).count() + lt.hour * 3600 + lt.minute * 60 +
                            lt.second;
  const std::int64_t offset_minutes = (wall - whole.time_since_epoch().count()) / 60;
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                                 lt.second);
  if (offset_minutes == 0) return text + "Z";
  // The sign is written apart from the hours, as -30 minutes has an hour part of 0 and would
  // otherwise lose it: this gives "-00:30".
  const std::int64_t a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return text + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', a / 60, a % 60);
}

std::optional<std::string> stored_time_text(std::string_view stored) {
  const auto lt = read_local_text(stored);
  if (!lt) return std::nullopt;
  const platform::WallTime t = platform::from_local(*lt);
  // Where clocks jump from 02:00 to 03:00, no instant reads as 02:30, so the text cannot survive
  // the way to an instant and back. The comparison detects that without knowing the zone's rules.
  if (!same_wall_time(platform::to_local(t), *lt)) return std::nullopt;
  return overview_time_text(t);
}

// Errors from the people count, the card-machine side, the passes and the feed are returned to the
// caller; a missing attendance block just leaves its member out.
db::Result<base::Document> overview_api(db::Db& db, const auth::AccountSession& session, const OverviewParts& parts) {
  const platform::WallTime now = platform::wall_now();
  const platform::LocalTime lt = platform::to_local(now);
  const std::string today = fmt::format("{:04}-{:02}-{:02}", lt.year, lt.month, lt.day);
  // Stored times are compared with this as text, so it needs their exact form, with the space and
  // the seconds.
  const std::string today_start = today + " 00:00:00";
  const auto holds = [&](std::string_view p) { return auth::has_permission(session.permissions, p); };
  const bool viewer = auth::is_plain_viewer(session);
  const bool access = holds("access"), system = holds("system");

  Object answer{{"now", overview_time_text(now)}};
  if (holds("people") || access || viewer) {
    auto n = db.query_int(kActivePeopleSql);
    if (!n) return std::unexpected(n.error());
    answer["people"] = n->value_or(0);
  }
  if (holds("attendance") || system)
    if (auto block = attendance_block(db)) answer["attendance"] = std::move(*block);
  // Stays empty for a session that is neither a plain viewer nor a holder of "access". Later steps
  // test it instead of asking for the permissions again.
  std::optional<DeviceSide> side;
  if (viewer || access) {
    auto read = device_side(db, access);
    if (!read) return std::unexpected(read.error());
    side = std::move(*read);
  }
  // Must run before the moves below: it gets a pointer into side, whose devices and ingestion
  // values are emptied when they go into the answer.
  parts.add_todos(db, session, side ? &*side : nullptr, answer);
  // Assignment replaces a member of the same name, so a name used in the own section has to differ
  // from those already in the answer.
  for (auto& [name, value] : overview_me_section(db, session, parts.system_status)) answer[name] = std::move(value);

  std::vector<FeedEntry> feed;
  if (side) {
    answer["devices"] = std::move(side->devices);
    answer["ingestion"] = std::move(side->ingestion);
    auto passes = today_passes(db, today_start);
    if (!passes) return std::unexpected(passes.error());
    answer["today"] = Object{{"passes", passes->passes}, {"present", passes->present}};
    if (side->sync) answer["sync"] = sync_counts(*side->sync);
    if (auto s = door_events(db, today_start, access, feed); !s) return std::unexpected(s.error());
    if (auto s = door_commands(db, today_start, feed); !s) return std::unexpected(s.error());
    if (auto s = link_changes(db, today_start, feed); !s) return std::unexpected(s.error());
  }
  if (system || viewer)
    if (auto s = system_feed(db, today, today_start, feed); !s) return std::unexpected(s.error());

  // Newest first. Stability keeps entries of the same second in the order they were pushed: door
  // events, commands, link changes, then system entries.
  std::ranges::stable_sort(feed, [](const FeedEntry& a, const FeedEntry& b) { return a.sort_key > b.sort_key; });
  // Cutting after the sort drops the oldest entries whatever their source; before it, the system
  // entries pushed last would go first.
  if (feed.size() > kFeedLimit) feed.resize(kFeedLimit);
  Array entries;
  entries.reserve(feed.size());
  for (auto& e : feed) entries.emplace_back(std::move(e.json));
  answer["feed"] = std::move(entries);
  return base::answer_with_ok(true, std::move(answer));
}

}  // namespace home
