#include "event/held_queue.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "db/settings.h"
#include "devices/probe_health.h"
#include "event/collection_pause.h"
#include "event/holds.h"
#include "event/lock_wait.h"
#include "event/queue_advance.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "event/transport_health.h"
#include "platform/clock.h"
#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"

namespace event {
namespace {


constexpr const char* kPostflightPassed = "移除後核對讀取已補做並通過，恢復收取：{}@{}";
constexpr const char* kPostflightFailed = "移除後重新核對未通過，設備維持暫停待人工處理：{}@{}：{}";
constexpr const char* kReleaseFailed = "事件未通過自動核對，設備暫時保留佇列：{}@{}：{}";
constexpr const char* kProbeSaveFailed = "暫停設備唯讀探測狀態保存失敗（{}@{}）：{}";
constexpr const char* kNoValidReply = "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。";

constexpr const char* kUnfinished = "('prepared','inflight','acknowledged','uncertain')";

// The holds over a removal that was never sent, lifted at the next visit, and the reason their
// unsent removals are abandoned with.
constexpr std::pair<Reason, std::string_view> kUnsentReleases[] = {
    {Reason::preflight_read_failed, kPreflightReadFailedBeforeSend},
    {Reason::machine_restarted, kMachineRestartedBeforeSend},
};

// The holds over a receipt, lifted once the newest settled receipt verifies.
bool is_receipt_hold(const base::Refusal& held) {
  for (Reason r : {Reason::receipt_not_verified, Reason::receipt_source_mismatch, Reason::unknown_event_not_eligible,
                   Reason::receipt_kept_for_person}) {
    if (is_reason(held, r)) return true;
  }
  return false;
}

// A stored receipt that no longer verifies, or a changed database.
bool is_receipt_doubt(const base::Refusal& why) {
  for (Reason r : {Reason::full_durability_required, Reason::receipt_not_verified, Reason::receipt_checksum,
                   Reason::receipt_payload, Reason::receipt_source, Reason::persisted_event_mismatch,
                   Reason::persisted_attendance_missing, Reason::receipt_changed}) {
    if (is_reason(why, r)) return true;
  }
  return false;
}

bool due(NodeInstants& last, std::uint8_t node, std::chrono::milliseconds every) {
  const auto now = platform::steady_now();
  auto it = last.find(node);
  if (it != last.end() && now - it->second < every) return false;
  last[node] = now;
  return true;
}

struct Unfinished {
  std::int64_t id = 0, session_id = 0;
  std::string epoch, state, reason;
  bool send_started = false;
};

struct HeldMachine {
  db::Db& db;
  std::string_view endpoint;
  std::uint8_t node;
  std::string_view key;

  // The pattern is checked against the endpoint, the node and the extra values when it is built.
  template <class... A>
  void line(fmt::format_string<std::string_view, unsigned, const A&...> pattern, const A&... extra) const {
    const unsigned n = node;
    error_line(fmt::vformat(fmt::string_view(pattern), fmt::make_format_args(endpoint, n, extra...)));
  }

  // First kind of hold: a sent removal whose outcome is in doubt (its reply lost or spoilt, or its
  // read-back failed). The queue is looked at, never the removal sent again.
  base::Outcome<bool> settle_sent_removal(std::string_view reason, SentRemovalLooks& looks,
                                                       const HeldQueueTiming& timing) {
    auto rows = db.query_rows(fmt::format("SELECT a.id,a.session_id,s.epoch,a.state,a.reason,a.send_started "
                                          "FROM queue_advances a JOIN queue_sessions s ON s.id=a.session_id "
                                          "WHERE a.device=?1 AND a.state IN {}",
                                          kUnfinished),
                              key);
    if (!rows) return std::unexpected(database_fault(rows.error()));
    // Anything but the one sent removal of the hold's doubt is not looked at: no look is due.
    if (rows->size() != 1) {
      looks = {};
      return false;
    }
    const db::Row& r = rows->front();
    Unfinished a{r[0].i, r[1].i, r[2].s, r[3].s, r[4].s, r[5].i != 0};
    if (a.state != "uncertain" || a.reason != reason || !a.send_started) {
      looks = {};
      return false;
    }
    const auto now = platform::steady_now();
    const auto pause = protocol::parse_branch_address(endpoint) ? timing.branch_sent_removal_pause : timing.sent_removal_pause;
    if (looks.advance != a.id) looks = SentRemovalLooks{a.id, 0, now, now + pause};
    if (looks.taken >= timing.sent_removal_looks || now < looks.next) return false;

    // One look under the endpoint's lock, so that no other exchange of this worker's process
    // comes between the look and what is written from it.
    auto lock = protocol::device_session(endpoint);
    std::lock_guard guard(*lock);
    QueueContext ctx{a.session_id, std::string(key), a.epoch, &db, std::string(endpoint), true, node};
    ctx.read_tries = protocol::kReadTries;
    auto look = settle_held_advance(db, a.id, ctx);
    // A look that decides nothing (or that came too early to take the queue as unmoved) waits.
    auto wait_for_next = [&] {
      ++looks.taken;
      looks.next = platform::steady_now() + std::max(pause, silent_backoff(looks.taken, timing.backoff_base));
    };
    if (!look) {
      wait_for_next();
      if (is_reason(look.error(), Reason::attempt_state_changed) || is_reason(look.error(), Reason::not_reconcilable))
        return false;
      if (!is_receipt_doubt(look.error())) return std::unexpected(look.error());
      // The stored event itself is in doubt: that is for a person, and the looks stop.
      if (auto h = hold_queue(db, key, look.error().text); !h) return std::unexpected(database_fault(h.error()));
      return std::unexpected(look.error());
    }
    switch (look->kind) {
      case HeldAdvanceLook::Kind::Removed: {
        auto lifted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", key, reason);
        if (!lifted) return std::unexpected(database_fault(lifted.error()));
        (void)event::record_transport_response(db, key, true);
        line(kPostflightPassed);
        return true;
      }
      case HeldAdvanceLook::Kind::NotRemoved:
        if (platform::steady_now() < looks.not_removed_from) {
          looks.next = looks.not_removed_from;
          return false;
        }
        return abandon_unremoved(a.id, reason);
      case HeldAdvanceLook::Kind::Undecided:
        wait_for_next();
        if (looks.taken >= timing.sent_removal_looks) line(kPostflightFailed, look->detail);
        return false;
    }
    return false;
  }

  // The removal did not happen: its advance is abandoned and the session closed, so that the next
  // pass reads the same oldest event again, finds its stored receipt and journals a new removal.
  base::Outcome<bool> abandon_unremoved(std::int64_t advance_id, std::string_view reason) {
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(database_fault(tx.error()));
    auto abandoned = db.run(
        "UPDATE queue_advances SET state='abandoned',reason=?2||reason,finished_at=?3 "
        "WHERE id=?1 AND state='uncertain' AND reason=?4",
        static_cast<long long>(advance_id), kNotRemovedProvenPrefix, db::utc_now_text(), reason);
    if (!abandoned) return std::unexpected(database_fault(abandoned.error()));
    if (*abandoned != 1) return false;
    auto closed = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')", key);
    if (!closed) return std::unexpected(database_fault(closed.error()));
    auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", key, reason);
    if (!deleted) return std::unexpected(database_fault(deleted.error()));
    if (*deleted != 1) return false;
    if (auto c = tx->commit(); !c) return std::unexpected(database_fault(c.error()));
    return true;
  }

  db::Result<bool> nothing_unfinished_or_blocked() {
    auto busy = db.query_int(fmt::format("SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND state IN {}) "
                                         "OR EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1 AND state='blocked')",
                                         kUnfinished),
                             key);
    if (!busy) return std::unexpected(busy.error());
    return busy->value_or(1) == 0;
  }

  // Second kind, "database is locked": nothing of the removal reached the machine.
  base::Outcome<bool> release_after_lock() {
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(database_fault(tx.error()));
    auto ok = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1 AND reason=?2) "
        "AND NOT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND (state IN "
        "('inflight','acknowledged','uncertain') OR (state='prepared' AND send_started<>0))) "
        "AND NOT EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1 AND state='blocked')",
        key, kDatabaseLocked);
    if (!ok) return std::unexpected(database_fault(ok.error()));
    if (ok->value_or(0) == 0) return false;
    auto abandoned = db.run(
        "UPDATE queue_advances SET state='abandoned',finished_at=?4,"
        "reason=CASE WHEN reason='' THEN ?2 ELSE ?3||reason END "
        "WHERE device=?1 AND state='prepared' AND send_started=0",
        key, kDatabaseLockBeforeSend, std::string(kDatabaseLockBeforeSend) + ":", db::utc_now_text());
    if (!abandoned) return std::unexpected(database_fault(abandoned.error()));
    auto closed = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", key);
    if (!closed) return std::unexpected(database_fault(closed.error()));
    auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", key, kDatabaseLocked);
    if (!deleted) return std::unexpected(database_fault(deleted.error()));
    if (*deleted != 1) return false;
    if (auto c = tx->commit(); !c) return std::unexpected(database_fault(c.error()));
    return true;
  }

  // A removal that never left the PC: a read before sending failed, or the queue was found to stand
  // elsewhere because the machine restarted by itself. Nothing was sent, so nothing is in doubt
  // and nothing need wait. Unlike "database is locked" the hold's cause has blocked the session;
  // closing it lets the next pass observe the queue afresh under a new epoch, whatever its position.
  base::Outcome<bool> release_unsent(std::string_view reason, std::string_view abandoned_as) {
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(database_fault(tx.error()));
    auto ok = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1 AND reason=?2) "
        "AND NOT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND (state IN ('inflight','acknowledged') "
        "OR (state IN ('prepared','uncertain') AND send_started<>0)))",
        key, reason);
    if (!ok) return std::unexpected(database_fault(ok.error()));
    if (ok->value_or(0) == 0) return false;
    auto abandoned = db.run(
        "UPDATE queue_advances SET state='abandoned',reason=?2,finished_at=?3 "
        "WHERE device=?1 AND state IN ('prepared','uncertain') AND send_started=0",
        key, abandoned_as, db::utc_now_text());
    if (!abandoned) return std::unexpected(database_fault(abandoned.error()));
    auto closed = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')", key);
    if (!closed) return std::unexpected(database_fault(closed.error()));
    auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", key, reason);
    if (!deleted) return std::unexpected(database_fault(deleted.error()));
    if (*deleted != 1) return false;
    if (auto c = tx->commit(); !c) return std::unexpected(database_fault(c.error()));
    return true;
  }

  // Third kind, a failed database write: it says nothing of the machine, whose removal state is
  // all in the journal. Once the database takes writes again the hold goes, and the next pass
  // settles the journal's unfinished advance as after a restart, before any new removal.
  base::Outcome<bool> release_after_write_failure(std::string_view reason) {
    auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", key, reason);
    if (!deleted) return std::unexpected(database_fault(deleted.error()));
    return *deleted == 1;
  }

  // Second kind, a receipt reason: the newest settled receipt verifies and nothing is unfinished.
  base::Outcome<bool> release_after_receipt() {
    auto idle = nothing_unfinished_or_blocked();
    if (!idle) return std::unexpected(database_fault(idle.error()));
    if (!*idle) return false;
    auto newest = db.query_int(
        "SELECT MAX(id) FROM event_receipts WHERE source_device=?1 "
        "AND state IN ('parsed','rejected','non_event','collision','isolated')",
        key);
    if (!newest) return std::unexpected(database_fault(newest.error()));
    if (!*newest) return false;
    if (auto v = verify_receipt(db, **newest); !v) return std::unexpected(v.error());
    // The event of a receipt that needs a person stays on the machine until a person sets it
    // aside; the hold says so, whatever word it was written with.
    auto settled = event::receipt_settlement(db, **newest);
    if (!settled) return std::unexpected(database_fault(settled.error()));
    if (event::needs_person(settled->state, settled->detail)) {
      auto reworded = db.run("UPDATE queue_holds SET reason=?2 WHERE device=?1 AND reason IN (?3,?4,?5)", key,
                             kReceiptKeptForPerson, kReceiptNotVerified, kReceiptSourceMismatch, kUnknownEventNotEligible);
      if (!reworded) return std::unexpected(database_fault(reworded.error()));
      return false;
    }

    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(database_fault(tx.error()));
    auto reason = hold_reason(db, key);
    if (!reason) return std::unexpected(database_fault(reason.error()));
    if (!*reason || !is_receipt_hold(stored_refusal(**reason))) return false;
    auto still_idle = nothing_unfinished_or_blocked();
    if (!still_idle) return std::unexpected(database_fault(still_idle.error()));
    if (!*still_idle) return false;
    auto closed = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", key);
    if (!closed) return std::unexpected(database_fault(closed.error()));
    auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason IN (?2,?3,?4,?5)", key,
                          kReceiptNotVerified, kReceiptSourceMismatch, kUnknownEventNotEligible, kReceiptKeptForPerson);
    if (!deleted) return std::unexpected(database_fault(deleted.error()));
    if (*deleted != 1) return false;
    if (auto c = tx->commit(); !c) return std::unexpected(database_fault(c.error()));
    return true;
  }

  base::Outcome<bool> automatic_release() {
    auto current = hold_reason(db, key);
    if (!current) return std::unexpected(database_fault(current.error()));
    if (!*current) return false;
    const base::Refusal held = stored_refusal(**current);
    if (is_lock_contention(held)) return release_after_lock();
    if (is_receipt_hold(held)) return release_after_receipt();
    if (is_database_write_failure(held)) return release_after_write_failure(**current);
    return false;
  }

  void probe() {
    auto answer = protocol::query_controller_status(endpoint, node, protocol::kProbeTimeout);
    const bool answered = answer && answer->has_value();
    auto stored = devices::record_probe_health(db, key, answered, answered ? (*answer)->detail : std::string(kNoValidReply));
    if (!stored) line(kProbeSaveFailed, stored.error().display());
  }
};

}  // namespace

std::optional<std::chrono::steady_clock::time_point> HeldQueueMemory::next_look(const HeldQueueTiming& timing) const {
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& [node, looks] : sent_removal) {
    if (looks.advance == 0 || looks.taken >= timing.sent_removal_looks) continue;
    if (!first || looks.next < *first) first = looks.next;
  }
  return first;
}

std::chrono::milliseconds silent_backoff(std::uint32_t n, std::chrono::milliseconds base) {
  constexpr std::uint32_t kMaxDoublings = 6;
  constexpr std::chrono::milliseconds kMax{60000};
  return std::min(base * (std::int64_t{1} << std::min(n, kMaxDoublings)), kMax);
}

void error_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool handle_held_queue(db::Db& db, std::string_view endpoint, std::uint8_t node, std::string_view device_key,
                       std::string_view reason, HeldQueueMemory& memory, const HeldQueueTiming& timing) {
  HeldMachine m{db, endpoint, node, device_key};
  // The hold reason was read back as stored, as text: it is a refusal of its kind again.
  const base::Refusal held = stored_refusal(reason);
  if (!is_settled_by_queue_position(held)) {
    memory.sent_removal.erase(node);
  } else {
    auto lifted = m.settle_sent_removal(reason, memory.sent_removal[node], timing);
    if (lifted && *lifted) {
      memory.sent_removal.erase(node);
      return true;
    }
    if (!lifted) m.line(kPostflightFailed, lifted.error().text);
  }
  for (const auto& [held_for, abandoned_as] : kUnsentReleases) {
    if (!is_reason(held, held_for)) continue;
    auto lifted = m.release_unsent(reason_word(held_for), abandoned_as);
    if (lifted && *lifted) return true;
    if (!lifted) m.line(kReleaseFailed, lifted.error().text);
  }
  if (is_lock_contention(held) || is_receipt_hold(held) || is_database_write_failure(held)) {
    auto lifted = m.automatic_release();
    if (lifted && *lifted) return true;
    if (!lifted) m.line(kReleaseFailed, lifted.error().text);
  }
  if (due(memory.last_held_probe, node, timing.held_probe)) m.probe();
  return false;
}

}  // namespace event
