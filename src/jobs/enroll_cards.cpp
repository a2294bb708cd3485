#include "jobs/enroll_cards.h"

#include <set>

#include <fmt/format.h>

#include "auth/audit.h"
#include "db/settings.h"
#include "devices/device_records.h"
#include "devices/positions.h"
#include "jobs/apply_queue.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"
#include "people/enrollment.h"
#include "people/preview_token.h"

namespace jobs {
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
constexpr std::string_view kClearFingerprint = "clear";
constexpr std::size_t kMaxEntries = 5000;
constexpr std::uint32_t kNoCard = 4294967295u;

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
  std::optional<people::DeviceUserPlan> plan;
  if (restore && !targets->empty()) {
    auto built = people::build_device_user_record(db, active, e.user_no);
    if (!built) return base::refuse(K::conflict, built.error().text);
    plan = std::move(*built);
  }
  for (const auto& t : *targets) {
    if (!restore) {
      if (auto r = devices::record_pending_clear(db, e.person_id, e.user_no, t.key); !r) return db::refused(r.error());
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
      const people::DeviceUserEntry* entry = nullptr;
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
  if (auto a = auth::write_audit(db, actor, kRestoreAction, fmt::format("#{}", e.user_no), auth::AuditWord::confirmed);
      !a)
    return db::refused(a.error());
  return {};
}

}  // namespace

base::Outcome<base::Document> enroll_cards(db::Db& db, std::optional<std::int64_t> actor,
                                        std::string_view entries_text,
                                        std::optional<std::string_view> token) {
  auto entries = parse_entries(entries_text);
  if (!entries) return std::unexpected(entries.error());
  // The preview takes the write lock too, so that what it shows is what an apply would see.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  people::PreviewToken hash;
  json::Array rows;
  for (const Entry& e : *entries) {
    auto status = people::user_position_status(db, e.user_no);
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
  if (!token) return base::answer_with_ok(true, json::Object{{"token", hash.hex()}, {"users", rows}});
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
    auto status = people::user_position_status(db, e.user_no);
    if (!status) return std::unexpected(status.error());
    statuses.push_back(people::position_status_json(*status));
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::answer_with_ok(true, json::ordered({{"job", job},
                                                   {"msg", kAppliedText},
                                                   {"offline", counts.offline},
                                                   {"queued", counts.queued},
                                                   {"users", statuses}}),
                              3);
}

}  // namespace jobs
