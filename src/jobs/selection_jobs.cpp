/*
 * Turns a selection, or an explicit list of people, into one job with a run row per target card
 * machine and the queued items beneath it. Work happens in two phases: gather() first reads the
 * label, the people and the pending counts, then create_apply_job_from_selection() writes
 * everything in a single transaction. Any refusal returns before the commit. An unreachable
 * machine gets an offline run row and no items. For the others, a local queue step skips work that
 * already has an open item, and the tally of created and repeated items decides how the machine is
 * recorded.
 */
#include "jobs/selection_jobs.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "db/settings.h"
#include "devices/device_records.h"
#include "jobs/job_rows.h"
#include "jobs/sync_jobs.h"
#include "jobs/item_fingerprint.h"
#include "jobs/sync_state.h"
#include "lift/controller.h"
#include "lift/floors.h"
#include "people/device_user_record.h"

namespace jobs {
namespace {

constexpr std::string_view kLabelPrefix = "同步卡機：";
constexpr const char* kOnePersonLabel = "同步卡機：#{} {}";
constexpr const char* kPeopleLabel = "同步卡機：{} 位人員";
constexpr const char* kPersonRefusal = "#{}：{}";
constexpr const char* kRepeatsText = "{} 筆已有進行中或需處理的項目，未重複排入";
// Clock, clear and purge items carry these constants in the fingerprint column; the other kinds
// carry one computed from the data they are to send.
constexpr std::string_view kClockFingerprint = "clock";
constexpr std::string_view kClearFingerprint = "clear";
constexpr std::string_view kPurgeFingerprint = "purge";

// Two to four flags, or none, fall through to the generic word. The ternary chain runs only when
// exactly one flag is set, so its last branch can only mean lift.
std::string selection_label(const ApplySelection& s) {
  const int count = s.clock + s.timezones + s.holidays + s.people + s.lift;
  std::string_view word = "選取項目";
  if (count == 5) word = "全部";
  else if (count == 1) word = s.clock ? "時鐘" : s.timezones ? "時段" : s.holidays ? "假日" : s.people ? "人員卡片" : "電梯樓層";
  return std::string(kLabelPrefix) + std::string(word);
}

// Both bounds are inclusive and an unset bound is open: with from=10 and no upper bound, 10 passes
// and 9 does not. A range with from above to matches nobody.
bool in_range(const UserRange& r, std::uint32_t u) { return (!r.from || u >= *r.from) && (!r.to || u <= *r.to); }

// What phase one gathers before the transaction.
struct Gathered {
  std::string label;
  // People not yet synced on that machine; a machine without an entry counts as 0.
  std::map<std::string, std::int64_t> pending;                  // per device key
  std::map<std::string, std::vector<std::uint32_t>> people_on;  // per device key, in the order met
};

// People already synced are listed for queueing too and only left out of the count: three people
// with one synced give pending 2 and three entries in people_on.
void count_person(Gathered& g, const std::set<std::string>& targets, std::uint32_t user_no,
                  const std::vector<DeviceState>& states) {
  for (const auto& d : states) {
    if (!targets.contains(d.device_key)) continue;
    if (d.state != SyncState::synced) ++g.pending[d.device_key];
    g.people_on[d.device_key].push_back(user_no);
  }
}

// An explicit list takes precedence: the selection flags and the range are then not consulted.
// Without one, the flags give the label, and people are read only if that flag is set.
base::Outcome<Gathered> gather(db::Db& db, const SelectionJobRequest& request, const std::set<std::string>& targets) {
  Gathered g;
  if (!request.people) {
    g.label = selection_label(request.selection);
    if (!request.selection.people) return g;
    auto states = load_sync_states(db);
    if (!states) return db::refused(states.error());
    // People whose record is refused are passed over silently here, while an explicit list keeps
    // the first refusal to report.
    for (const auto& p : *states)
      if (!p.refusal && in_range(request.range, p.user_no)) count_person(g, targets, p.user_no, p.devices);
    return g;
  }
  // A list that is present but empty is refused; only an absent list means working by selection.
  if (request.people->empty()) return base::refuse(base::RefusalKind::invalid_input, kNoPeopleToApplyText);
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  std::optional<std::string> first_refusal;
  std::int64_t collected = 0;
  std::string one_label;
  for (std::uint32_t user_no : *request.people) {
    auto plan = people::load_device_user_record(db, *active, user_no);
    // One refused person does not stop the rest. The text is kept because it becomes the answer if
    // nobody can be collected.
    if (!plan) {
      if (!first_refusal) first_refusal = fmt::format(kPersonRefusal, user_no, plan.error().text);
      continue;
    }
    auto states = person_device_states(db, *plan);
    if (!states) return db::refused(states.error());
    // Built for the first person collected and used only if no other follows: of three requested
    // with two refused, the label names the remaining one.
    if (++collected == 1) one_label = fmt::format(kOnePersonLabel, user_no, plan->name);
    count_person(g, targets, user_no, *states);
  }
  if (collected == 0)
    return base::refuse(base::RefusalKind::invalid_input, first_refusal.value_or(std::string(kNobodyToApplyText)));
  g.label = collected == 1 ? one_label : fmt::format(kPeopleLabel, collected);
  return g;
}

// The people to clear on a card machine: proven clears still owed, and failed or skipped clears
// of positions now empty or without a card; ascending, without repeats.
db::Result<std::vector<std::uint32_t>> people_to_clear(db::Db& db, std::string_view key) {
  // UNION, unlike UNION ALL, drops a position found by both halves. The LEFT JOIN keeps items
  // whose person has no users row. The second half leaves out a person who holds a card again, so
  // an old failed clear does not come back for them.
  auto rows = db.query_rows(
      "SELECT user_no FROM pending_clear WHERE device_key=?1 AND state!='verified' "
      "UNION SELECT i.user_no FROM apply_items i LEFT JOIN users u ON u.user_no=i.user_no WHERE i.device_key=?1 "
      "AND i.kind='clear' AND i.state IN ('failed','skipped') AND (u.user_no IS NULL OR u.card_tag IS NULL "
      "OR u.card_tag=0) ORDER BY 1",
      key);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> out;
  for (const auto& r : *rows) out.push_back(static_cast<std::uint32_t>(r[0].i));
  return out;
}

}  // namespace

// Inserts without looking for an open item of the same kind; the queue step in
// create_apply_job_from_selection() makes that check first.
base::Outcome<void> queue_apply_item(db::Db& db, std::int64_t job_id, std::string_view device_key, ApplyItemKind kind,
                                     std::uint32_t user_no, std::string_view fingerprint) {
  auto inserted = db.run(
      "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind) VALUES(?1,?2,?3,?4,'queued',?5)",
      job_id, user_no, device_key, fingerprint, kind_text(kind));
  if (!inserted) return db::refused(inserted.error());
  return {};
}

base::Outcome<ApplyJobSummary> start_target_apply_job(db::Db& db, const SelectionJobRequest& request) {
  auto rows = db.query_rows(
      "SELECT device_key FROM configured_devices WHERE retired_at IS NULL AND apply_target=1 ORDER BY device_key");
  if (!rows) return db::refused(rows.error());
  // Refused before any job row exists, so a setup without targets leaves no empty job behind.
  if (rows->empty()) return base::refuse(base::RefusalKind::invalid_input, kNoTargetsText);
  std::vector<std::string> keys;
  for (auto& r : *rows) keys.push_back(std::move(r[0].s));
  return create_apply_job_from_selection(db, request, keys);
}

base::Outcome<ApplyJobSummary> create_apply_job_from_selection(db::Db& db, const SelectionJobRequest& request,
                                               const std::vector<std::string>& target_keys) {
  // The set serves lookups only; the machines are walked in the order of target_keys.
  const std::set<std::string> targets(target_keys.begin(), target_keys.end());
  auto gathered = gather(db, request, targets);
  if (!gathered) return std::unexpected(gathered.error());
  const bool person_list = request.people.has_value();
  const ApplySelection& sel = request.selection;

  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // add an item between the open-item check and the insert. The devices and person records are
  // read again under it, since phase one ran before the lock.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto job = insert_job(db, gathered->label, request.actor);
  if (!job) return db::refused(job.error());
  ApplyJobSummary summary{*job};
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  // Computed once, so the zone and holiday items of every machine in this job carry the same
  // values.
  auto zones_fp = config_fingerprint(db, kind_text(ApplyItemKind::timezones));
  if (!zones_fp) return db::refused(zones_fp.error());
  auto holidays_fp = config_fingerprint(db, kind_text(ApplyItemKind::holidays));
  if (!holidays_fp) return db::refused(holidays_fp.error());

  // Each person's record is built once per job and reused on every card machine.
  std::map<std::uint32_t, std::optional<people::DeviceUserPlan>> plans;
  // A failed build is cached as nullopt, so it is not retried for each machine. Returning a
  // reference works because std::map does not move its elements on later inserts.
  auto plan_of = [&](std::uint32_t user_no) -> const std::optional<people::DeviceUserPlan>& {
    auto it = plans.find(user_no);
    if (it != plans.end()) return it->second;
    auto plan = people::build_device_user_record(db, *active, user_no);
    return plans.emplace(user_no, plan ? std::optional(std::move(*plan)) : std::nullopt).first->second;
  };

  for (const std::string& key : target_keys) {
    const auto pending_it = gathered->pending.find(key);
    const std::int64_t pending = pending_it == gathered->pending.end() ? 0 : pending_it->second;
    auto reach = job_device_reachability(db, key);
    if (!reach) return db::refused(reach.error());
    // A person list brings the lift item along without the lift flag, on machines that have the H
    // lift.
    const bool lift_wanted = (person_list || sel.lift) && lift::device_has_h_lift(db, key);
    if (*reach) {
      // One flag covers time zones and holidays, as they share a message; once the zones are known
      // to differ, the holidays need no check.
      bool zones_waiting = false;
      if (!person_list && sel.timezones) {
        auto d = config_differs(db, key, kind_text(ApplyItemKind::timezones), *zones_fp);
        if (!d) return db::refused(d.error());
        zones_waiting = *d;
      }
      if (!person_list && sel.holidays && !zones_waiting) {
        auto d = config_differs(db, key, kind_text(ApplyItemKind::holidays), *holidays_fp);
        if (!d) return db::refused(d.error());
        zones_waiting = *d;
      }
      bool lift_waiting = false;
      if (lift_wanted) {
        auto fp = lift::lift_fingerprint(db, key);
        if (!fp) return db::refused(fp.error());
        auto d = config_differs(db, key, kind_text(ApplyItemKind::lift), *fp);
        if (!d) return db::refused(d.error());
        lift_waiting = *d;
      }
      const std::string_view msg = zones_waiting && lift_waiting ? kZonesAndLiftWaiting
                                   : zones_waiting               ? kZonesWaiting
                                   : lift_waiting                ? kLiftWaiting
                                                                 : std::string_view();
      // The pending count and the message record what the machine still lacks, as no item is
      // queued for it.
      if (auto s = insert_run_row(db, *job, key, "offline", pending, msg); !s) return db::refused(s.error());
      ++summary.offline;
      continue;
    }

    std::int64_t created = 0, repeats = 0;
    std::optional<base::Refusal> failure;
    // True means queued or already open; false comes only after failure is set, which is what lets
    // the callers dereference it. With three items wanted and one already open, created ends at 2
    // and repeats at 1.
    auto queue = [&](ApplyItemKind kind, std::uint32_t user_no, std::string_view fp) -> bool {
      auto open = device_has_open_apply_items(db, key, kind_text(kind), user_no);
      if (!open) {
        failure = db::refused(open.error()).error();
        return false;
      }
      if (*open) {
        ++repeats;
        return true;
      }
      if (auto q = queue_apply_item(db, *job, key, kind, user_no, fp); !q) {
        failure = q.error();
        return false;
      }
      ++created;
      return true;
    };
    if (!person_list) {
      // The calls from here on fix the insertion order, and so the ids: clock, zones, holidays,
      // lift, clears, purge, then people. User number 0 marks an item for the machine as a whole.
      if (sel.clock && !queue(ApplyItemKind::clock, 0, kClockFingerprint)) return std::unexpected(*failure);
      if (sel.timezones && !queue(ApplyItemKind::timezones, 0, *zones_fp)) return std::unexpected(*failure);
      if (sel.holidays && !queue(ApplyItemKind::holidays, 0, *holidays_fp)) return std::unexpected(*failure);
    }
    if (lift_wanted) {
      // Computed per machine, unlike the zone and holiday fingerprints.
      auto fp = lift::lift_fingerprint(db, key);
      if (!fp) return db::refused(fp.error());
      if (!queue(ApplyItemKind::lift, 0, *fp)) return std::unexpected(*failure);
    }
    if (!person_list && sel.people) {
      auto clears = people_to_clear(db, key);
      if (!clears) return db::refused(clears.error());
      for (std::uint32_t u : *clears)
        if (in_range(request.range, u) && !queue(ApplyItemKind::clear, u, kClearFingerprint))
          return std::unexpected(*failure);
      const UserRange& r = request.range;
      // A purge needs both bounds, so an open-ended range never queues one.
      if (r.from && r.to && r.purge) {
        const std::int64_t before = created;
        if (!queue(ApplyItemKind::purge, *r.from, kPurgeFingerprint)) return std::unexpected(*failure);
        // queue() also returns true for a repeat, when last_insert_rowid() would still name an
        // earlier row; the growth of created proves that the purge row was just inserted. A range
        // of 100 to 200 is stored as user_no 100 and lift_to 200.
        if (created > before) {
          if (auto u = db.run("UPDATE apply_items SET lift_to=?1 WHERE id=?2", *r.to, db.last_insert_rowid()); !u)
            return db::refused(u.error());
        }
      }
    }
    if (auto people_it = gathered->people_on.find(key); people_it != gathered->people_on.end()) {
      for (std::uint32_t u : people_it->second) {
        const auto& plan = plan_of(u);
        // A person whose record does not build inside the transaction gets no item, and the job
        // goes on.
        if (!plan) continue;
        for (const auto& entry : plan->entries) {
          // Entries are matched by the key formatted from address and node. The break after
          // queueing limits a person to one item per machine; without a matching entry there is
          // none.
          if (devices::format_device_key(entry.address, entry.node) != key) continue;
          if (!queue(ApplyItemKind::person, u, apply_item_fingerprint(*plan, entry))) return std::unexpected(*failure);
          break;
        }
      }
    }
    if (created > 0) {
      if (auto s = insert_run_row(db, *job, key, "queued", pending, ""); !s) return db::refused(s.error());
      ++summary.queued;
    } else {
      // Repeats are reported only when nothing new was queued: four open items and none created
      // give the text with 4, while no work at all leaves the message empty.
      const std::string msg = repeats > 0 ? fmt::format(kRepeatsText, repeats) : std::string();
      if (auto s = insert_run_row(db, *job, key, "nothing", pending, msg); !s) return db::refused(s.error());
      ++summary.nothing;
    }
  }
  // The summary is returned only once the commit has succeeded, so its counts describe stored
  // rows.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return summary;
}

}  // namespace jobs
