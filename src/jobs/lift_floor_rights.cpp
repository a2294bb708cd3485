/*
 * Compares a lift controller's stored floor masks with the wanted ones, and queues writes of them.
 * Reading talks to the controller directly, block by block, and answers at once; writing only
 * records a job, a row for the device and at most one queued item in the database, and sends
 * nothing itself. Both paths first check the range, then resolve the car to a device key, and both
 * ask `job_device_reachability` before going further, where a text in the result means offline.
 */
#include "jobs/lift_floor_rights.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "jobs/apply_counts.h"
#include "jobs/apply_queue.h"
#include "lift/controller.h"
#include "protocol/device_params.h"

namespace jobs {
namespace {

namespace json = base::json;

constexpr std::string_view kOfflineNotReadText = "電梯卡機離線或目前無法連線，未讀回";
constexpr std::string_view kBlockReadFailedTemplate = "讀取第 {}～{} 位樓層失敗";
constexpr std::string_view kBadUsersText = "用戶清單無效";
constexpr std::size_t kMaxListedUsers = 5000;

constexpr std::string_view kRangeLabelTemplate = "電梯寫入：用戶 {}～{}";
constexpr std::string_view kOneLabelTemplate = "電梯寫入：用戶 {}";
constexpr std::string_view kManyLabelTemplate = "電梯寫入：{} 位用戶";
constexpr std::string_view kRangeScopeTemplate = "用戶 {}～{}";
constexpr std::string_view kOneScopeTemplate = "用戶 {}";
constexpr std::string_view kManyScopeTemplate = "{} 位用戶";
constexpr std::string_view kAuditTargetTemplate = "電梯 #{} {}";
constexpr std::string_view kAuditAction = "lift_write";
constexpr std::string_view kBusyRowText = "電梯樓層已有進行中的寫入，未重複排入";
constexpr std::string_view kOfflineAnswerText = "電梯卡機離線，未寫入；連線後再寫入";
constexpr std::string_view kBusyAnswerText = "電梯樓層已有進行中的寫入，請稍候";
constexpr std::string_view kQueuedAnswerTemplate = "寫入中：{}…";
constexpr std::string_view kLiftKind = "lift";

// Sorted and without duplicates, so the caller can take the first and last entry as the range:
// 8,3,8 becomes 3,8. The size limit counts the entries as sent, before duplicates go.
base::Outcome<std::vector<std::uint32_t>> listed_users(const base::Sent<std::vector<std::uint32_t>>& sent) {
  if (!sent || sent->size() > kMaxListedUsers) return base::refuse(base::RefusalKind::invalid_input, kBadUsersText);
  std::vector<std::uint32_t> out = *sent;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string joined(const std::vector<std::uint32_t>& users) {
  std::string out;
  for (std::uint32_t n : users) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

}  // namespace

base::Outcome<base::Document> read_lift_floors(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                            const LiftReadRequest& request) {
  // Saved before the controller is looked up, so a refusal further down, such as offline, does not
  // undo the remembered range.
  auto range = request.remember ? lift::save_lift_range(db, request.from, request.to)
                                : lift::lift_user_range(request.from, request.to);
  if (!range) return std::unexpected(range.error());
  const auto [from, to] = *range;
  auto device_key = lift::lift_car_device(db, request.car_id);
  if (!device_key) return std::unexpected(device_key.error());
  auto reach = job_device_reachability(db, *device_key);
  if (!reach) return db::refused(reach.error());
  if (*reach) return base::refuse(base::RefusalKind::unavailable, kOfflineNotReadText);
  // `active` is the caller's list, so a device key that resolves may still have no entry in it.
  auto device = devices::find_active_device(active, *device_key);
  if (!device) return base::refuse(base::RefusalKind::not_found, lift::kControllerGoneText);

  auto desired = lift::desired_lift_bits(db, *device_key);
  if (!desired) return db::refused(desired.error());
  auto people = db.query_rows("SELECT user_no,COALESCE(name,'') FROM users WHERE user_no BETWEEN ?1 AND ?2", from, to);
  if (!people) return db::refused(people.error());
  std::map<std::uint32_t, std::string> names;
  // A person without a name is kept with an empty one, since being in this map decides whether a
  // position is compared at all.
  for (auto& r : *people) names.emplace(static_cast<std::uint32_t>(r[0].i), std::move(r[1].s));

  json::Array rows;
  std::int64_t reads = 0;
  // Blocks are read whole, so the start is moved down to a block boundary. If a block held 8
  // positions, the range 13 to 20 would start at 13 - 5 = 8 and take two reads, at 8 and 16.
  for (std::uint32_t s = from - from % lift::kBlockPositions; s <= to; s += lift::kBlockPositions) {
    auto bytes = protocol::read_device_eeprom(device->address, device->node, lift::lift_block_address(s), lift::kBlockBytes);
    // One failed block refuses the whole request and drops the rows found so far, so a partial
    // comparison is never shown as complete.
    if (!bytes)
      return base::refuse(base::RefusalKind::unavailable,
                          fmt::format(kBlockReadFailedTemplate, s, s + lift::kBlockPositions - 1));
    ++reads;
    const auto masks = lift::block_masks(*bytes);
    for (std::uint32_t i = 0; i < lift::kBlockPositions; ++i) {
      const std::uint32_t position = s + i;
      auto person = names.find(position);
      // The first and last block can reach past the range. Positions without a person are passed
      // over even when the controller holds a mask there.
      if (position < from || position > to || person == names.end()) continue;
      auto want = desired->find(position);
      // No entry means no floors are wanted, so a mask left on the controller is listed with `pc`
      // 0.
      const std::uint32_t expected = want == desired->end() ? 0 : want->second;
      if (masks[i] == expected) continue;
      rows.push_back(json::Object{
          {"device", masks[i]}, {"name", person->second}, {"pc", expected}, {"user_no", position}});
    }
  }
  return base::answer_with_ok(true, json::Object{{"reads", reads}, {"rows", json::Value(std::move(rows))}});
}

base::Outcome<base::Document> write_lift_floors(db::Db& db, const LiftWriteRequest& request) {
  std::optional<std::vector<std::uint32_t>> listed;
  std::pair<std::uint32_t, std::uint32_t> range;
  if (request.users) {
    auto users = listed_users(*request.users);
    if (!users) return std::unexpected(users.error());
    // The list is sorted, so checking its ends covers every position in it.
    auto checked = lift::lift_user_range(users->front(), users->back());
    if (!checked) return std::unexpected(checked.error());
    range = *checked;
    listed = std::move(*users);
  } else {
    auto checked = request.remember ? lift::save_lift_range(db, request.from, request.to)
                                    : lift::lift_user_range(request.from, request.to);
    if (!checked) return std::unexpected(checked.error());
    range = *checked;
  }
  auto device_key = lift::lift_car_device(db, request.car_id);
  if (!device_key) return std::unexpected(device_key.error());

  std::string label, scope;
  if (!listed) {
    label = fmt::format(kRangeLabelTemplate, range.first, range.second);
    scope = fmt::format(kRangeScopeTemplate, range.first, range.second);
  } else if (listed->size() == 1) {
    label = fmt::format(kOneLabelTemplate, range.first);
    scope = fmt::format(kOneScopeTemplate, range.first);
  } else {
    label = fmt::format(kManyLabelTemplate, listed->size());
    scope = fmt::format(kManyScopeTemplate, listed->size());
  }
  std::int64_t job = 0, queued = 0, offline = 0, nothing = 0;
  {
    // The write lock is taken before the check for open items, so no other writer can queue one
    // between that check and the insert.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    // The job row is made even when nothing gets queued, so that the device row below can hold the
    // reason.
    if (auto r = db.run("INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)", label, request.actor); !r)
      return db::refused(r.error());
    job = db.last_insert_rowid();
    auto reach = job_device_reachability(db, *device_key);
    if (!reach) return db::refused(reach.error());
    const std::string_view run_row =
        "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,0,?4)";
    if (*reach) {
      if (auto r = db.run(run_row, job, *device_key, "offline", **reach); !r) return db::refused(r.error());
      offline = 1;
    } else {
      auto whole_open = device_has_open_apply_items(db, *device_key, kLiftKind, 0);
      if (!whole_open) return db::refused(whole_open.error());
      // The item below is stored under its first position, so that is the value looked up here.
      auto same_open = device_has_open_apply_items(db, *device_key, kLiftKind, range.first);
      if (!same_open) return db::refused(same_open.error());
      if (*whole_open || *same_open) {
        if (auto r = db.run(run_row, job, *device_key, "nothing", kBusyRowText); !r) return db::refused(r.error());
        nothing = 1;
      } else {
        const std::optional<std::string> list_text = listed ? std::optional(joined(*listed)) : std::nullopt;
        // `user_no` holds the start and `lift_to` the end. The list 3,8 is stored as 3, 8 and
        // "3,8"; the range 3 to 8 has the same two numbers and no list, which is what tells them
        // apart.
        if (auto r = db.run(
                "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind,lift_to,lift_users) "
                "VALUES(?1,?2,?3,'range','queued','lift',?4,?5)",
                job, range.first, *device_key, range.second, list_text);
            !r)
          return db::refused(r.error());
        if (auto r = db.run(run_row, job, *device_key, "queued", ""); !r) return db::refused(r.error());
        queued = 1;
      }
    }
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  (void)auth::write_audit(db, request.actor, kAuditAction, fmt::format(kAuditTargetTemplate, request.car_id, scope),
                          auth::AuditOutcome::detail(apply_counts_text(queued, offline, nothing)));

  // `ok` is true in all three cases, so only `queued` and the text tell the caller whether a write
  // will follow.
  std::string msg = queued ? fmt::format(kQueuedAnswerTemplate, scope)
                           : std::string(offline ? kOfflineAnswerText : kBusyAnswerText);
  return base::answer_with_ok(true, json::Object{{"job", job}, {"msg", msg}, {"queued", queued}});
}

}  // namespace jobs
