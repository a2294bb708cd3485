/*
 * Turns link changes, access events and backup results into rows of the outbox table and posts the
 * pending ones to the cloud service. A round runs the builders first, then ages out old rows, then
 * sends; all steps share one Round with the connection, the settings, the policy and a single
 * clock reading. Later rounds meet the same causes again, so a row's key is made from its cause
 * and a key already present is ignored. Online notices depend on the status of the matching
 * offline row, and alarms on a stored cursor into the access events.
 */
#include "notify/notify_worker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "backup_restore/cloud_backup.h"
#include "base/parse.h"
#include "cloud/cloud_client.h"
#include "notify/notify_settings.h"
#include "protocol/events.h"
#include "base/utf8.h"

namespace notify {
namespace json = base::json;
namespace {

// The log row id makes the key, so one outage gives one row however many rounds see it.
constexpr auto kOfflineKey = FMT_STRING("offline:{}:{}");
constexpr auto kOnlineKey = FMT_STRING("online:{}:{}");
// The last part is the number of the time slot, so repeats of a code on a device within one slot
// share a row.
constexpr auto kAlarmKey = FMT_STRING("alarm:{}:{}:{}");
constexpr auto kBackupKey = FMT_STRING("backup:{}");
constexpr auto kCloudBackupKey = FMT_STRING("cloud_backup:{}");
constexpr auto kNodeName = FMT_STRING("卡機 {}");
constexpr auto kLocalFormat = FMT_STRING("{:04}-{:02}-{:02} {:02}:{:02}:{:02}");

// Gives the newest link row of each device. Retired devices and those with a queue hold are left
// out, and a device without a log row falls out of the join.
constexpr std::string_view kLinkStateSql =
    "SELECT d.device_key,d.name,l.id,l.state,l.at FROM configured_devices d "
    "JOIN device_link_log l ON l.id=(SELECT MAX(id) FROM device_link_log WHERE source_device=d.device_key) "
    "WHERE d.retired_at IS NULL AND NOT EXISTS(SELECT 1 FROM queue_holds h WHERE h.device=d.device_key) "
    "ORDER BY d.device_key";
// MAX over no rows is NULL, which link_notices reads as no earlier outage.
constexpr std::string_view kOutageSql =
    "SELECT MAX(id) FROM device_link_log WHERE source_device=?1 AND state='offline' AND id<?2";
constexpr std::string_view kOutboxStatusSql = "SELECT status FROM notify_outbox WHERE key=?1";
constexpr std::string_view kEventMarkSql = "SELECT COALESCE(MAX(id),0) FROM access_events";
// The codes are formatted in only as parsed unsigned integers.
constexpr auto kAlarmEventsSql = FMT_STRING(
    "SELECT COALESCE(source_device,''),device_name_snapshot,COALESCE(node,0),func_code,event_time "
    "FROM access_events WHERE id>?1 AND func_code IN ({}) ORDER BY id");
// The window leaves out its start and takes in its end. Times are compared as text, which follows
// time order because the fields run from year to second at fixed width.
constexpr std::string_view kWindowCountSql =
    "SELECT COUNT(*) FROM access_events WHERE source_device=?1 AND func_code=?2 AND event_time>?3 "
    "AND event_time<=?4";
// `?1=''` holds whenever this statement is chosen; it lets both counts take the same four
// arguments.
constexpr std::string_view kWindowCountNoDeviceSql =
    "SELECT COUNT(*) FROM access_events WHERE (source_device IS NULL OR source_device='') AND func_code=?2 "
    "AND event_time>?3 AND event_time<=?4 AND ?1=''";
// Runs still going are left out so that they neither break nor extend a streak; the limit also
// caps a streak at 30.
constexpr std::string_view kBackupRunsSql =
    "SELECT run_date,status,detail FROM scheduled_backup_runs WHERE status<>'running' "
    "ORDER BY run_date DESC LIMIT 30";
constexpr std::string_view kExpireSql =
    "UPDATE notify_outbox SET status='dropped',error=?1,done_at=?2 WHERE status='pending' AND created_at<?3";
// Pending rows are not purged at any age; they have to be expired or answered first.
constexpr std::string_view kPurgeSql = "DELETE FROM notify_outbox WHERE status<>'pending' AND created_at<?1";
constexpr std::string_view kPendingSql =
    "SELECT key,kind,body FROM notify_outbox WHERE status='pending' ORDER BY created_at,key LIMIT ?1";

// Holds references to locals of notify_worker_round, so it must not outlive that call.
struct Round {
  db::Db& db;
  const std::string& db_path;
  const NotifySettings& settings;
  const NotifyPolicy& policy;
  std::int64_t now;
  bool enabled(std::string_view kind) const { return notify_kind_enabled(settings.off, policy.events, kind); }
};

// Judges each device by its newest link row alone, so an outage that ended before it was due is
// not reported. A failed query or insert ends this step, while the round goes on.
void link_notices(Round& r) {
  const bool offline = r.enabled("offline");
  const bool online = r.enabled("online");
  if (!offline && !online) return;
  auto machines = r.db.query_rows(kLinkStateSql);
  if (!machines) return;
  for (const auto& m : *machines) {
    const std::string& device = m[0].s;
    const std::int64_t log_id = m[2].i;
    auto at = parse_local_datetime(m[4].s);
    if (!at) continue;
    if (m[3].s == "offline") {
      // With 10 minutes, a link lost at 12:00:00 is due from 12:10:00 on. The body's `minutes` is
      // this threshold, not the measured length of the outage.
      if (offline && r.now - *at >= r.policy.offline_minutes * 60) {
        const json::Object body{{"at", *at}, {"device", m[1].s}, {"minutes", r.policy.offline_minutes}};
        if (!enqueue_notification(r.db, fmt::format(kOfflineKey, device, log_id), "offline", body, r.now)) return;
      }
      continue;
    }
    if (!online) continue;
    auto outage = r.db.query_int(kOutageSql, device, log_id);
    if (!outage) return;
    if (!*outage) continue;
    // The key must be built just as in the offline branch, since it is how the return finds the
    // notice of its outage.
    auto status = r.db.query_text(kOutboxStatusSql, fmt::format(kOfflineKey, device, **outage));
    if (!status) return;
    // No row means no notice was queued for the outage, and a dropped one was refused or expired,
    // so the return is not reported either. A pending row is enough to queue the online notice.
    if (!*status || **status == "dropped") continue;
    const json::Object body{{"at", *at}, {"device", m[1].s}};
    if (!enqueue_notification(r.db, fmt::format(kOnlineKey, device, log_id), "online", body, r.now)) return;
  }
}

// The site's extra codes count only while the policy lists them as optional. With policy codes 9,
// 17, 21, optional 20, 22, 25, 27 and extras 20 and 30, the result is 9, 17, 20, 21.
std::vector<std::uint64_t> watched_codes(const Round& r) {
  std::vector<std::uint64_t> codes = r.policy.alarm_codes;
  const auto& optional = r.policy.alarm_codes_optional;
  for (auto code : r.settings.alarm_extra)
    if (std::find(optional.begin(), optional.end(), code) != optional.end()) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// False when reading or enqueueing failed, so the cursor stays where it was.
bool examine_alarms(Round& r, std::int64_t cursor, const std::vector<std::uint64_t>& codes) {
  std::string list;
  for (auto code : codes) list += (list.empty() ? "" : ",") + std::to_string(code);
  auto events = r.db.query_rows(fmt::format(kAlarmEventsSql, list), cursor);
  if (!events) return false;
  // At least one minute, which also keeps the division in the alarm key away from zero.
  const std::int64_t window = std::max<std::int64_t>(r.policy.alarm_window_minutes, 1) * 60;
  for (const auto& e : *events) {
    const std::string& device = e[0].s;
    const std::int64_t code = e[3].i;
    const std::string& event_time = e[4].s;
    auto at = parse_local_datetime(event_time);
    // An event that is too old or has an unreadable time is passed over for good, since the cursor
    // later moves beyond it.
    if (!at || r.now - *at > r.policy.alarm_max_age_minutes * 60) continue;
    const std::string start =
        format_local_datetime(platform::to_local(platform::WallTime(std::chrono::seconds(*at - window))));
    // Counts the same code on the same device up to and including this event. With a count of 3
    // and a window of 5 minutes, lone events at 10:00, 10:02 and 10:04 give 1, 2 and 3, and only
    // the last goes on.
    auto count = r.db.query_int(device.empty() ? kWindowCountNoDeviceSql : kWindowCountSql, device, code, start,
                                event_time);
    if (!count) return false;
    const std::int64_t matching = count->value_or(0);
    if (matching < r.policy.alarm_count) continue;
    const std::string name = e[1].s.empty() ? fmt::format(kNodeName, e[2].i) : e[1].s;
    const json::Object body{{"at", *at},
                            {"count", matching},
                            {"device", name},
                            {"event", protocol::event_name(code)},
                            {"minutes", r.policy.alarm_window_minutes}};
    // Slots are fixed, not sliding: with a window of 300 seconds, times 1000 and 1190 both fall in
    // slot 3, while 1200 opens slot 4. The first row of a slot stays, with the count it had then.
    if (!enqueue_notification(r.db, fmt::format(kAlarmKey, device, code, *at / window), "alarm", body, r.now))
      return false;
  }
  return true;
}

// The mark is read before the events, so an event arriving meanwhile lies above it and is met
// again next round; if it was already queued, its key is taken and nothing doubles.
void alarm_notices(Round& r) {
  auto mark = r.db.query_int(kEventMarkSql);
  if (!mark) return;
  const std::int64_t new_mark = mark->value_or(0);
  const std::string stored = read_setting_or_empty(r.db, kEventCursorKey);
  // Without a readable cursor the start is the newest event, so old history raises no alarms.
  std::int64_t cursor = new_mark;
  if (auto parsed = base::parse_i64(stored)) cursor = *parsed;
  const auto codes = watched_codes(r);
  // With alarms off or no codes to watch, the cursor still moves, so switching them on later does
  // not report the time between. After a failure it stays, and the next round repeats the same
  // events.
  if (r.enabled("alarm") && !codes.empty() && cursor < new_mark && !examine_alarms(r, cursor, codes)) return;
  (void)write_notify_setting(r.db, kEventCursorKey, std::to_string(new_mark));
}

void backup_notices(Round& r) {
  if (r.enabled("backup")) {
    auto runs = r.db.query_rows(kBackupRunsSql);
    if (!runs) return;  // the cloud backup step goes with it
    std::int64_t streak = 0;
    for (const auto& run : *runs) {
      // The streak runs back from the newest run: failed, failed, another status, failed counts 2.
      if (run[1].s != "failed") break;
      ++streak;
    }
    // The floor of 1 keeps a policy value of 0 from reporting a streak of 0.
    if (!runs->empty() && streak >= std::max<std::int64_t>(r.policy.backup_fails, 1)) {
      const auto& newest = runs->front();
      const json::Object body{{"at", r.now}, {"count", streak}, {"detail", newest[2].s}};
      // Keyed by run date, so a streak that goes on gives one more notice for each newly failed
      // date.
      if (!enqueue_notification(r.db, fmt::format(kBackupKey, newest[0].s), "backup", body, r.now)) return;
    }
  }
  if (!r.enabled("cloud_backup")) return;
  const auto cloud = backup_restore::cloud_backup_summary(r.db_path);
  if (!cloud.enabled || static_cast<std::int64_t>(cloud.fails) < std::max<std::int64_t>(r.policy.cloud_backup_fails, 1))
    return;
  // Failures without a day share the key ending in "none", so they give one row until it is
  // purged.
  const json::Object body{{"at", r.now}, {"count", cloud.fails}, {"detail", cloud.error}};
  (void)enqueue_notification(r.db, fmt::format(kCloudBackupKey, cloud.day.empty() ? "none" : cloud.day),
                             "cloud_backup", body, r.now);
}

// False when the round must end before sending.
bool expire_and_purge(Round& r) {
  const std::int64_t keep = std::max<std::int64_t>(r.policy.expire_minutes, 1) * 60;
  // Expiry comes before sending, so a notice past its time is not posted.
  if (!r.db.run(kExpireSql, kExpiredText, r.now, r.now - keep)) return false;
  // A purged key is free again: a cause that still holds 30 days later queues a new notice.
  return r.db.run(kPurgeSql, r.now - kPurgeAfterSeconds).has_value();
}

// Posts the oldest pending rows, at most kSendsPerRound of them, and records each outcome before
// going on to the next.
void send_pending(Round& r, const std::string& base_url, const cloud::State& state) {
  auto rows = r.db.query_rows(kPendingSql, kSendsPerRound);
  if (!rows) return;
  const auto to = effective_recipients(r.settings, r.db, r.policy.recipient_max);
  for (const auto& row : *rows) {
    const std::string& key = row[0].s;
    json::Value notice = json::Object{};
    // A body that does not read as an object is replaced by an empty one, so the notice still goes
    // out with its kind and key.
    if (auto parsed = json::parse(row[2].s); parsed && parsed->is_object()) notice = std::move(*parsed);
    notice.object["kind"] = row[1].s;
    notice.object["key"] = key;
    if (!to.empty()) {
      json::Array addresses(to.begin(), to.end());
      notice.object["to"] = std::move(addresses);
    }
    auto reply = cloud::cloud_post(base_url, kNotifyPath, &state, notice);
    // Without a reply this row stays pending with the error noted, and the rows after it wait for
    // a later round with their tries unchanged.
    if (!reply) {
      (void)set_outbox_status(r.db, key, "pending", reply.error().text, r.now);
      return;
    }
    // An accepted notice is sent, a refusal with `retry` set to the boolean true stays pending,
    // and any other refusal drops the row for good. A retry stops only this row; the loop goes on.
    db::Status marked;
    if (cloud::answer_ok(*reply)) {
      marked = set_outbox_status(r.db, key, "sent", "", r.now);
    } else if (const json::Value* retry = reply->find("retry");
               retry && retry->kind == json::Value::Kind::Bool && retry->boolean) {
      marked = set_outbox_status(r.db, key, "pending", cloud::json_msg_or(*reply, kRetryLaterText), r.now);
    } else {
      marked = set_outbox_status(r.db, key, "dropped", cloud::json_msg_or(*reply, kCloudRefusedNoticeText), r.now);
    }
    // If the outcome cannot be stored, the row keeps its pending status and can be posted again
    // under the same key.
    if (!marked) return;
  }
}

}  // namespace

// Ends quietly without a cloud state or a connection. A builder that fails ends only its own step,
// but a failed expiry or purge ends the round before anything is sent.
void notify_worker_round(const std::string& db_path, const db::Connect& connect, const std::string& base_url,
                         std::uint64_t now) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return;
  auto db = connect();
  if (!db) return;
  const NotifySettings settings = read_notify_settings(*db);
  // While notifications are off nothing runs here, so rows do not expire and the alarm cursor
  // stands still.
  if (!settings.enabled) return;
  const NotifyPolicy policy = parse_notify_policy(*state);
  Round r{*db, db_path, settings, policy, static_cast<std::int64_t>(now)};
  link_notices(r);
  alarm_notices(r);
  backup_notices(r);
  if (!expire_and_purge(r)) return;
  send_pending(r, base_url, *state);
}

db::Result<bool> enqueue_notification(db::Db& db, std::string_view key, std::string_view kind,
                                      const json::Value& body, std::int64_t created_at) {
  auto changed = db.run("INSERT OR IGNORE INTO notify_outbox(key,kind,body,created_at) VALUES(?1,?2,?3,?4)", key,
                        kind, json::dump(body), created_at);
  if (!changed) return std::unexpected(changed.error());
  // A key already present is a success holding false; the builders test only for an error and so
  // go on past it.
  return *changed > 0;
}

// An unknown key changes no row and still counts as success.
db::Status set_outbox_status(db::Db& db, std::string_view key, std::string_view status, std::string_view error,
                             std::int64_t at) {
  const std::int64_t done_at = status == "pending" ? 0 : at;
  auto changed = db.run("UPDATE notify_outbox SET status=?2,error=?3,tries=tries+1,done_at=?4 WHERE key=?1", key,
                        status, base::utf8_prefix(error, kErrorChars), done_at);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::optional<std::int64_t> parse_local_datetime(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  text = text.substr(0, 19);
  // Position 10 must be a space, so the form with a "T" between date and time is refused.
  static constexpr std::array<std::size_t, 5> kSeparators = {4, 7, 10, 13, 16};
  static constexpr std::string_view kSeparatorChars = "-- ::";
  for (std::size_t i = 0; i < kSeparators.size(); ++i)
    if (text[kSeparators[i]] != kSeparatorChars[i]) return std::nullopt;
  // Takes digits only, so signs and padding spaces are refused. Ranges are not checked here: a
  // month of 13 gets through and is left to the conversion below.
  auto field = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), s = field(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  platform::LocalTime lt;
  lt.year = *y;
  lt.month = *mo;
  lt.day = *d;
  lt.hour = *h;
  lt.minute = *mi;
  lt.second = *s;
  auto instant = platform::from_local_exact(lt);
  if (!instant) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(instant->time_since_epoch()).count();
}

// Zero padding gives the same 19 characters that parse_local_datetime reads, which the text
// comparison in the window counts relies on.
std::string format_local_datetime(const platform::LocalTime& local) {
  return fmt::format(kLocalFormat, local.year, local.month, local.day, local.hour, local.minute, local.second);
}

}  // namespace notify
