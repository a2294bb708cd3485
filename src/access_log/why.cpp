/*
 * Explains a swipe by testing possible causes in a fixed order and answering with the first that
 * holds. explain_access_event reads the event, its device and its person, then checks the person's
 * access settings, the group's doors, the record meant for the device and finally what the device
 * was last sent. Each answer has a case and a sentence, and some carry a person and an action.
 * person_device_states supplies the upload state for the last checks, and event_belongs_to lets a
 * caller test ownership beforehand.
 */
#include "access_log/why.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "access_log/query.h"
#include "devices/device_records.h"
#include "platform/clock.h"

namespace access_log {
namespace {

namespace json = base::json;

constexpr std::string_view kNoDeviceText = "這筆紀錄沒有可辨識的卡機，無法判斷原因。";
constexpr std::string_view kUnregisteredCardText = "這張卡沒有登記給任何人員。";
constexpr std::string_view kPersonGoneText = "這筆紀錄的人員已不在系統裡。";
constexpr std::string_view kNoAccessRowTemplate = "{} 還沒設定通行狀態與門組。";
constexpr std::string_view kModeOffTemplate = "{} 目前設為不可通行（或已離職）。";
// The placeholders are filled in order: person, group, door.
constexpr std::string_view kNoDoorTemplate = "{} 沒有這扇門的權限：門組「{}」沒有包含「{}」。";
constexpr std::string_view kPinMissingTemplate =
    "{} 的管制模式是「讀卡加密碼」，但還沒設定開門密碼，所以不會傳送到「{}」。請到人員頁補設密碼，或改為「讀卡即可」後再同步。";
constexpr std::string_view kFixedTemplate = "刷卡之後已重新套用，{} 目前可以進出「{}」。";
constexpr std::string_view kMismatchTemplate = "{} 有「{}」的權限，但卡機上的資料和本系統不一致，請套用到這台卡機。";
constexpr std::string_view kNotAppliedTemplate = "{} 有「{}」的權限，但還沒套用到這台卡機。";

// These two are event codes. Only they lead to the "fixed" and "mismatch" answers; an event with
// another code that gets that far is answered "other" with an empty text.
constexpr std::int64_t kCardInvalid = 3;
constexpr std::int64_t kNoDoorRight = 5;
// An access mode of the device record, not an event code, though both have a 3. In this mode a pin
// of 0 means none is set, and that is tested before the upload state.
constexpr int kCardAndPinMode = 3;

base::Document answer(std::string_view which, std::string text) {
  return base::answer_with_ok(true, json::Object{{"case", which}, {"text", std::move(text)}});
}

// Takes the document by value and hands it back, so calls can be nested to add one member after
// another.
base::Document with(base::Document d, std::string_view member, json::Value value) {
  d.body.object[std::string(member)] = std::move(value);
  return d;
}

// A local "YYYY-MM-DD HH:MM:SS" as the UTC text that upload attempts carry; unreadable text stays.
std::string local_to_utc_text(const std::string& local) {
  platform::LocalTime t;
  // All six fields must be read; a bare date, for instance, comes back unchanged.
  if (std::sscanf(local.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6)
    return local;
  using namespace std::chrono;
  // With a local clock at UTC+8, "2024-05-01 07:30:00" becomes "2024-04-30 23:30:00". Flooring
  // rather than truncating keeps the time of day from going negative before 1970.
  const auto at = floor<seconds>(platform::from_local(t));
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  // The zero padding matters: the result is compared as text in SQL, and only fixed-width fields
  // sort in time order.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

db::Result<std::vector<std::pair<std::string, jobs::SyncState>>> person_device_states(db::Db& db,
                                                                                      const people::DeviceUserPlan& plan) {
  // Keyed by device. The query keeps the highest attempt id per device for the identity that is
  // not retired, so uploads made for an earlier holder of the same number do not count.
  std::map<std::string, jobs::UploadAttempt> last;
  auto rows = db.query_rows(
      "SELECT a.device_key,a.state,a.fingerprint FROM device_upload_attempts a "
      "JOIN person_identity pi ON pi.id=a.person_id AND pi.user_no=?1 AND pi.retired_at IS NULL "
      "WHERE a.id=(SELECT MAX(b.id) FROM device_upload_attempts b WHERE b.person_id=a.person_id AND b.device_key=a.device_key)",
      plan.user_no);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& r : *rows)
    last[r[0].s] = jobs::UploadAttempt{r[1].s, r[2].is_null() ? std::nullopt : std::optional<std::string>(r[2].s)};
  std::vector<std::pair<std::string, jobs::SyncState>> out;
  for (const auto& e : plan.entries) {
    // Must be spelled exactly as device_key is stored, or a device that was uploaded to would look
    // as if it never had been.
    const std::string key = devices::format_device_key(e.address, e.node);
    auto it = last.find(key);
    out.emplace_back(key, jobs::device_sync_state(it == last.end() ? std::nullopt : std::optional(it->second), plan, e));
  }
  return out;
}

// An id without an event yields no row, which reads as false, so a missing event belongs to
// nobody.
db::Result<bool> event_belongs_to(db::Db& db, std::int64_t event_id, std::int64_t user_no) {
  auto n = db.query_int(fmt::format("SELECT {}=?2 FROM access_events e WHERE e.id=?1", event_record_user_no_sql()),
                        static_cast<long long>(event_id), static_cast<long long>(user_no));
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

// The order of the steps decides the answer when several causes hold. Each step also relies on the
// ones before it: the group is dereferenced only after it was found present, and the upload state
// is judged only once the person has the door.
base::Outcome<base::Document> explain_access_event(db::Db& db, std::int64_t event_id) {
  // 1. The event.
  auto ev = db.query_rows(fmt::format("SELECT COALESCE(e.func_code,-1),e.source_device,{},COALESCE(e.created_at,'') "
                                      "FROM access_events e WHERE e.id=?1",
                                      event_person_sql("e")),
                          static_cast<long long>(event_id));
  if (!ev) return db::refused(ev.error());
  if (ev->empty()) return base::refuse(base::RefusalKind::not_found, kEventNotFoundText);
  const db::Row& e = (*ev)[0];
  // A NULL code was turned into -1, which matches neither of the codes tested at the end.
  const std::int64_t code = e[0].i;
  // 2.
  if (e[1].is_null()) return answer("other", std::string(kNoDeviceText));
  const std::string device = e[1].s;
  const std::int64_t person = e[2].i;
  const std::string created_at = e[3].s;
  // 3.
  const std::string door = devices::device_door_label(db, device);
  const json::Value new_person = json::Object{{"kind", "new_person"}};
  // 4.
  if (person == 0) return with(answer("unknown_card", std::string(kUnregisteredCardText)), "action", new_person);
  // 5.
  auto st = db.prepare(
      "SELECT u.name,ua.mode,ua.group_id,COALESCE(g.name,''),COALESCE(g.builtin,'') FROM users u "
      "LEFT JOIN user_access ua ON ua.user_no=u.user_no LEFT JOIN access_groups g ON g.id=ua.group_id WHERE u.user_no=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind(1, static_cast<long long>(person)); !b) return db::refused(b.error());
  auto found = st->step();
  if (!found) return db::refused(found.error());
  // The event names a person, but no such user is left. The case is the same as for an
  // unregistered card; only the sentence differs.
  if (!*found) return with(answer("unknown_card", std::string(kPersonGoneText)), "action", new_person);
  auto name_text = st->checked_text(0);
  if (!name_text) return db::refused(name_text.error());
  // A NULL name is reported as a database error instead of being shown as blank.
  if (!*name_text) return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "name"});
  const std::string name = **name_text;
  const std::optional<std::int64_t> mode = st->opt_int64(1), group = st->opt_int64(2);
  const std::string group_name = st->text(3);
  const bool all_doors = st->text(4) == "all";
  // Releases the statement, which still stands on its row, before the plan is read in a
  // transaction of its own. Everything needed has been copied out by now.
  st = db::Stmt{};
  // 6.
  const json::Value who = json::Object{{"user_no", person}, {"name", name}};
  auto told = [&](std::string_view which, std::string text) { return with(answer(which, std::move(text)), "person", who); };
  const json::Value open_person = json::Object{{"kind", "person"}, {"user_no", person}};
  // 7, 8.
  if (!mode || !group) return with(told("disabled", fmt::format(kNoAccessRowTemplate, name)), "action", open_person);
  if (*mode == 0) return with(told("disabled", fmt::format(kModeOffTemplate, name)), "action", open_person);
  // 9.
  if (!all_doors) {
    // A group row whose door_bits are 0 opens nothing, so it counts as no permission. Groups
    // marked "all" skip this check.
    auto has = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM access_group_devices WHERE group_id=?1 AND device_key=?2 AND door_bits<>0)",
        static_cast<long long>(*group), device);
    if (!has) return db::refused(has.error());
    if (has->value_or(0) == 0) {
      auto members = db.query_int(
          "SELECT count(*) FROM user_access ua JOIN users u ON u.user_no=ua.user_no WHERE ua.group_id=?1",
          static_cast<long long>(*group));
      if (!members) return db::refused(members.error());
      return with(told("no_door", fmt::format(kNoDoorTemplate, name, group_name, door)), "action",
                  json::Object{{"kind", "add_group"},
                               {"group_id", *group},
                               {"group_name", group_name},
                               {"members", members->value_or(0)},
                               {"device", device},
                               {"device_name", door},
                               {"user_no", person}});
    }
  }
  // 10.
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  auto plan = people::load_device_user_record(db, *active, static_cast<std::uint32_t>(person));
  // A plan that cannot be built is itself an explanation, so its text is answered instead of a
  // refusal.
  if (!plan) return told("other", plan.error().text);
  // 11.
  for (const auto& entry : plan->entries)
    if (devices::format_device_key(entry.address, entry.node) == device && entry.record.access_mode == kCardAndPinMode &&
        entry.record.pin == 0)
      return told("other", fmt::format(kPinMissingTemplate, name, door));
  // 12.
  auto states = person_device_states(db, *plan);
  if (!states) return db::refused(states.error());
  // Stays empty when the plan has no entry for this device; neither "not_applied" nor "mismatch"
  // can then be claimed.
  std::optional<jobs::SyncState> state;
  for (const auto& [key, s] : *states)
    if (key == device) {
      state = s;
      break;
    }
  const json::Value apply = json::Object{{"kind", "apply"}, {"device", device}, {"device_name", door}, {"user_no", person}};
  const bool not_applied = state && *state != jobs::SyncState::synced;
  if (not_applied) return with(told("not_applied", fmt::format(kNotAppliedTemplate, name, door)), "action", apply);
  // 13: a refusal on a card machine that holds the current record.
  if ((code == kCardInvalid || code == kNoDoorRight) && state) {
    // Reached only when the device counts as synced. If a verified upload ended after the swipe,
    // the refusal predates it and nothing needs doing; if none did, the device refused while
    // already holding the record, and applying it again is offered. The event's local time is
    // converted first because attempts carry UTC.
    auto later = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM device_upload_attempts WHERE user_no=?1 AND device_key=?2 AND state='verified' "
        "AND COALESCE(finished_at,started_at)>?3)",
        static_cast<long long>(person), device, local_to_utc_text(created_at));
    if (!later) return db::refused(later.error());
    if (later->value_or(0) != 0) return told("fixed", fmt::format(kFixedTemplate, name, door));
    return with(told("mismatch", fmt::format(kMismatchTemplate, name, door)), "action", apply);
  }
  // 13, 14.
  return told("other", "");
}

}  // namespace access_log
