#include "people/enrollment.h"

#include <set>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "devices/device_records.h"
#include "devices/user_capacity.h"
#include "jobs/apply_queue.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"
#include "people/preview_token.h"

namespace people {
namespace {

namespace json = base::json;

constexpr std::string_view kBadListText = "本次人員清單無效";
constexpr std::string_view kCheckListText = "請核對本次用戶位置清單";
constexpr std::string_view kChangedTemplate = "位置 {} 的人員或卡號已變更，請核對後再操作";
constexpr std::string_view kBusyTemplate = "位置 {} 有卡機工作尚未完成，請先到同步卡機核對";
constexpr std::string_view kClearPendingTemplate = "位置 {} 的卡機移除還沒完成，請先核對";
constexpr std::string_view kStaleTokenText = "本次卡號或卡機範圍已變更，請重新預覽";
constexpr std::string_view kCardTakenTemplate = "位置 {} 的原卡號已登記給其他人員";
constexpr std::string_view kDeviceChangedText = "卡機已變更，請重新預覽";
constexpr std::string_view kJobLabel = "連續建卡：清卡／復原";
constexpr std::string_view kOfflineText = "離線待處理";
constexpr std::string_view kRestoreAction = "enroll_card_restore";
constexpr std::string_view kAppliedText = "卡號已更新，人員資料已保留";
constexpr std::string_view kBadNameText = "姓名請填 1～80 個字";
constexpr std::string_view kNameChangedText = "人員或姓名已被修改，請重新核對";
constexpr std::string_view kNameAction = "enroll_name";
constexpr std::string_view kClearFingerprint = "clear";
constexpr std::size_t kMaxEntries = 5000;
constexpr std::size_t kMaxNameChars = 80;
constexpr std::uint32_t kNoCard = 4294967295u;
constexpr std::int64_t kUnregisteredWindow = 5000;

using K = base::RefusalKind;

struct Entry {
  std::uint32_t user_no = 0;
  std::int64_t person_id = 0;
  std::uint32_t expected = 0;
  std::uint32_t card = 0;
};

std::optional<std::uint32_t> u32_of(const json::Value* v) {
  if (!v) return std::nullopt;
  auto n = v->as_uint64();
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<Entry> entry_of(const json::Value& v) {
  const json::Value *user_no = nullptr, *person_id = nullptr, *expected = nullptr, *card = nullptr;
  if (v.kind == json::Value::Kind::Array) {
    if (v.array.size() < 4) return std::nullopt;
    user_no = &v.array[0], person_id = &v.array[1], expected = &v.array[2], card = &v.array[3];
  } else if (v.is_object()) {
    user_no = v.find("user_no"), person_id = v.find("person_id"), expected = v.find("expected"), card = v.find("card");
  } else {
    return std::nullopt;
  }
  Entry e;
  auto u = u32_of(user_no), x = u32_of(expected), c = u32_of(card);
  auto p = person_id ? person_id->as_int64() : std::nullopt;
  if (!u || !x || !c || !p) return std::nullopt;
  return Entry{*u, *p, *x, *c};
}

base::Outcome<std::vector<Entry>> parse_entries(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || parsed->kind != json::Value::Kind::Array) return base::refuse(K::invalid_input, kBadListText);
  std::vector<Entry> out;
  for (const auto& v : parsed->array) {
    auto e = entry_of(v);
    if (!e) return base::refuse(K::invalid_input, kBadListText);
    out.push_back(*e);
  }
  if (out.empty() || out.size() > kMaxEntries) return base::refuse(K::invalid_input, kCheckListText);
  std::set<std::uint32_t> positions, cards;
  for (const auto& e : out) {
    if (!positions.insert(e.user_no).second || (e.card != 0 && !cards.insert(e.card).second) || e.user_no < 1 ||
        e.user_no > 65535 || e.person_id < 1 || e.card == kNoCard)
      return base::refuse(K::invalid_input, kCheckListText);
  }
  return out;
}

struct EntryDevice {
  std::string key;
  std::string name;
};

db::Result<std::vector<EntryDevice>> entry_devices(db::Db& db, const Entry& e) {
  auto rows = db.query_rows(
      "SELECT c.device_key,CASE WHEN COALESCE(c.door_name,'')<>'' THEN c.door_name ELSE COALESCE(c.name,'') END "
      "FROM configured_devices c WHERE c.retired_at IS NULL AND (EXISTS(SELECT 1 FROM device_upload_attempts a "
      "WHERE a.device_key=c.device_key AND a.person_id=?1 AND a.user_no=?2) OR EXISTS(SELECT 1 FROM pending_clear p "
      "WHERE p.device_key=c.device_key AND p.person_id=?1 AND p.state<>'verified')) ORDER BY c.device_key",
      e.person_id, e.user_no);
  if (!rows) return std::unexpected(rows.error());
  std::vector<EntryDevice> out;
  for (auto& r : *rows) out.push_back({std::move(r[0].s), std::move(r[1].s)});
  return out;
}

// Open card-machine work of the position: sync items and fingerprint transfers.
db::Result<bool> position_busy(db::Db& db, std::uint32_t user_no) {
  auto n = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND state IN ('queued','running','review','paused')) "
      "OR EXISTS(SELECT 1 FROM fingerprint_job_items WHERE user_no=?1 AND state IN "
      "('queued','running','reconcile_queued','paused','review'))",
      user_no);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

std::string reserved_card_text(std::uint32_t user_no, const std::string& display) {
  return base::parse_card_number(display) == user_no ? display : base::card_code_text(user_no);
}

struct Applied {
  std::int64_t queued = 0, offline = 0;
};

base::Outcome<void> queue_entry(db::Db& db, std::optional<std::int64_t> actor, std::int64_t job,
                                const Entry& e, const std::vector<devices::ActiveDevice>& active,
                                Applied& counts) {
  auto targets = entry_devices(db, e);
  if (!targets) return db::refused(targets.error());
  if (auto r = db.run("UPDATE users SET card_tag=?2,card_display=?3,updated_at=?4 WHERE user_no=?1", e.user_no, e.card,
                      e.card ? base::card_code_text(e.card) : std::string(), db::local_now_text());
      !r)
    return db::refused(r.error());
  const bool restore = e.card != 0;
  std::optional<DeviceUserPlan> plan;
  if (restore && !targets->empty()) {
    auto built = build_device_user_record(db, active, e.user_no);
    if (!built) return base::refuse(K::conflict, built.error().text);
    plan = std::move(*built);
  }
  for (const auto& t : *targets) {
    if (!restore) {
      if (auto r = db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(?1,?2,?3,'pending') "
                          "ON CONFLICT(person_id,device_key) DO UPDATE SET state='pending'",
                          e.person_id, e.user_no, t.key);
          !r)
        return db::refused(r.error());
    }
    auto reach = jobs::job_device_reachability(db, t.key);
    if (!reach) return db::refused(reach.error());
    const bool reachable = !*reach;
    if (auto r = db.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,1,?4) "
                        "ON CONFLICT(job_id,device_key) DO UPDATE SET pending=pending+1",
                        job, t.key, reachable ? "queued" : "offline", reachable ? "" : kOfflineText);
        !r)
      return db::refused(r.error());
    if (!reachable) {
      ++counts.offline;
      continue;
    }
    std::string fingerprint(kClearFingerprint);
    if (restore) {
      const DeviceUserEntry* entry = nullptr;
      for (const auto& pe : plan->entries)
        if (devices::format_device_key(pe.address, pe.node) == t.key) entry = &pe;
      if (!entry) return base::refuse(K::conflict, kDeviceChangedText);
      fingerprint = jobs::apply_item_fingerprint(*plan, *entry);
    }
    if (auto r = db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind,updated_at) "
                        "VALUES(?1,?2,?3,?4,?5,?6)",
                        job, e.user_no, t.key, fingerprint, restore ? "person" : "clear", db::utc_now_text());
        !r)
      return db::refused(r.error());
    ++counts.queued;
  }
  if (auto a = auth::write_audit(db, actor, kRestoreAction, fmt::format("#{}", e.user_no), "confirmed"); !a)
    return db::refused(a.error());
  return {};
}

db::Result<std::string> dump_rows_answer(json::Object answer) { return json::dump(answer); }

}  // namespace

db::Result<std::int64_t> newest_event_id(db::Db& db) {
  auto n = db.query_int("SELECT MAX(id) FROM access_events");
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

db::Result<json::Array> read_swipes(db::Db& db, std::string_view device_key, std::int64_t since) {
  auto rows = db.query_rows(
      "SELECT e.id,COALESCE(e.event_time,''),e.card_tag,COALESCE(e.card_display,''),COALESCE(e.event_name,''),"
      "(SELECT u.user_no FROM users u WHERE u.card_tag=e.card_tag LIMIT 1),"
      "(SELECT COALESCE(u.name,'') FROM users u WHERE u.card_tag=e.card_tag LIMIT 1) "
      "FROM access_events e WHERE e.id>?1 AND e.source_device=?2 AND e.card_tag NOT IN (0,4294967295) "
      "ORDER BY e.id LIMIT ?3",
      since, device_key, static_cast<std::int64_t>(kSwipesPerCall));
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  for (const auto& r : *rows) {
    out.push_back(json::ordered({{"id", r[0].i},
                                 {"time", r[1].s},
                                 {"card_tag", r[2].i},
                                 {"card", r[3].s},
                                 {"event", r[4].s},
                                 {"user_no", r[5].is_null() ? json::Value() : json::Value(r[5].i)},
                                 {"user_name", r[6].s}}));
  }
  return out;
}

db::Result<std::string> enroll_positions(db::Db& db) {
  const std::uint32_t capacity = devices::effective_user_capacity(db);
  auto rows = db.query_rows(
      "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.alias,''),COALESCE(u.card_tag,0),COALESCE(u.card_display,''),"
      "p.id FROM users u JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL "
      "WHERE u.user_no BETWEEN 1 AND ?1 ORDER BY u.user_no",
      capacity);
  if (!rows) return std::unexpected(rows.error());
  json::Array users;
  for (const auto& r : *rows) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    json::Value card;
    if (r[3].i == 0) card = "";
    else if (r[3].i == r[0].i) card = reserved_card_text(user_no, r[4].s);
    users.push_back(json::Object{{"alias", r[2].s}, {"card", card}, {"name", r[1].s}, {"person_id", r[5].i},
                                 {"user_no", user_no}});
  }
  auto blocked_rows = db.query_rows(
      "SELECT user_no FROM pending_clear WHERE state<>'verified' AND user_no BETWEEN 1 AND ?1 "
      "UNION SELECT p.user_no FROM person_identity p WHERE p.retired_at IS NULL AND p.user_no BETWEEN 1 AND ?1 "
      "AND NOT EXISTS(SELECT 1 FROM users u WHERE u.user_no=p.user_no) ORDER BY 1",
      capacity);
  if (!blocked_rows) return std::unexpected(blocked_rows.error());
  json::Array blocked;
  for (const auto& r : *blocked_rows) blocked.emplace_back(r[0].i);
  return json::dump(json::ordered({{"blocked", blocked}, {"capacity", capacity}, {"ok", true}, {"users", users}}));
}

db::Result<std::string> enroll_reserved(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT user_no,COALESCE(name,''),COALESCE(alias,''),COALESCE(card_display,'') FROM users "
      "WHERE card_tag=user_no AND user_no BETWEEN 1 AND 65535 ORDER BY user_no");
  if (!rows) return std::unexpected(rows.error());
  json::Array users;
  for (const auto& r : *rows) {
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    users.push_back(json::Object{
        {"alias", r[2].s}, {"card", reserved_card_text(user_no, r[3].s)}, {"name", r[1].s}, {"user_no", user_no}});
  }
  return dump_rows_answer({{"ok", true}, {"users", users}});
}

db::Result<std::string> handle_enroll_unregistered(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT e.card_display,COALESCE(e.event_time,''),COALESCE(NULLIF(e.device_name_snapshot,''),e.source_device,'') "
      "FROM access_events e JOIN (SELECT MAX(id) AS id FROM access_events WHERE "
      "id>(SELECT COALESCE(MAX(id),0)-?1 FROM access_events) AND card_tag NOT IN (0,4294967295) AND "
      "COALESCE(card_display,'')<>'' AND card_tag NOT IN (SELECT card_tag FROM users WHERE card_tag IS NOT NULL) "
      "GROUP BY card_tag ORDER BY MAX(id) DESC LIMIT 10) latest ON latest.id=e.id ORDER BY e.id DESC",
      kUnregisteredWindow);
  if (!rows) return std::unexpected(rows.error());
  json::Array cards;
  for (const auto& r : *rows) cards.push_back(json::Object{{"card", r[0].s}, {"device", r[2].s}, {"time", r[1].s}});
  return dump_rows_answer({{"cards", cards}, {"ok", true}});
}

base::Outcome<json::Value> enroll_cards(db::Db& db, std::optional<std::int64_t> actor,
                                        std::string_view entries_text,
                                        std::optional<std::string_view> token) {
  auto entries = parse_entries(entries_text);
  if (!entries) return std::unexpected(entries.error());
  // The preview takes the write lock too, so that what it shows is what an apply would see.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  PreviewToken hash;
  json::Array rows;
  for (const Entry& e : *entries) {
    auto status = user_position_status(db, e.user_no);
    if (!status) return std::unexpected(status.error());
    if (status->person_id != e.person_id || status->card_tag != e.expected || e.card == e.expected)
      return base::refuse(K::conflict, fmt::format(kChangedTemplate, e.user_no));
    auto busy = position_busy(db, e.user_no);
    if (!busy) return db::refused(busy.error());
    if (*busy) return base::refuse(K::conflict, fmt::format(kBusyTemplate, e.user_no));
    if (status->pending_clear > 0) return base::refuse(K::conflict, fmt::format(kClearPendingTemplate, e.user_no));
    auto targets = entry_devices(db, e);
    if (!targets) return db::refused(targets.error());
    hash.u32(e.user_no);
    hash.i64(e.person_id);
    hash.u32(e.expected);
    hash.u32(e.card);
    hash.u64(targets->size());
    json::Array names;
    for (const auto& t : *targets) {
      hash.text(t.key);
      hash.text(t.name);
      names.emplace_back(t.name);
    }
    rows.push_back(json::Object{{"devices", names}, {"name", status->name}, {"user_no", e.user_no}});
  }
  if (!token) return json::Value(json::Object{{"ok", true}, {"token", hash.hex()}, {"users", rows}});
  if (*token != hash.hex()) return base::refuse(K::conflict, kStaleTokenText);

  for (const Entry& e : *entries) {
    if (e.card == 0) continue;
    auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE card_tag=?1 AND user_no<>?2)", e.card, e.user_no);
    if (!taken) return db::refused(taken.error());
    if (taken->value_or(0) != 0) return base::refuse(K::conflict, fmt::format(kCardTakenTemplate, e.user_no));
  }
  if (auto r = db.run("INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)", kJobLabel, actor); !r)
    return db::refused(r.error());
  const std::int64_t job = db.last_insert_rowid();
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  Applied counts;
  for (const Entry& e : *entries)
    if (auto q = queue_entry(db, actor, job, e, *active, counts); !q) return std::unexpected(q.error());
  json::Array statuses;
  for (const Entry& e : *entries) {
    auto status = user_position_status(db, e.user_no);
    if (!status) return std::unexpected(status.error());
    statuses.push_back(position_status_json(*status));
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return json::ordered({{"job", job},
                        {"msg", kAppliedText},
                        {"offline", counts.offline},
                        {"ok", true},
                        {"queued", counts.queued},
                        {"users", statuses}});
}

base::Outcome<PositionStatus> handle_enroll_name(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                                                 std::int64_t person_id, std::string_view expected,
                                                 std::string_view name) {
  const std::string_view trimmed = base::trim_ascii(name);
  if (trimmed.empty() || base::char_count(trimmed) > kMaxNameChars)
    return base::refuse(base::RefusalKind::invalid_input, kBadNameText);
  {
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto status = user_position_status(db, user_no);
    if (!status) return std::unexpected(status.error());
    if (status->person_id != person_id || status->name != expected)
      return base::refuse(base::RefusalKind::conflict, kNameChangedText);
    if (auto r = db.run("UPDATE users SET name=?2,updated_at=?3 WHERE user_no=?1", user_no, trimmed,
                        db::local_now_text());
        !r)
      return db::refused(r.error());
    if (auto a = auth::write_audit(db, actor, kNameAction, fmt::format("#{}", user_no), "ok"); !a)
      return db::refused(a.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  auto after = user_position_status(db, user_no);
  if (!after) return std::unexpected(after.error());
  return std::move(*after);
}

}  // namespace people
