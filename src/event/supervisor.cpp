#include "event/supervisor.h"

#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "event/work_gate.h"
#include "db/settings.h"
#include "devices/device_records.h"
#include "event/collection_pause.h"
#include "event/held_queue.h"
#include "event/queue_advance.h"
#include "event/receipts.h"
#include "event/worker.h"

namespace event {
namespace {


constexpr const char* kHoldUnknown = "無法確認還原後收取狀態，為安全起見暫停事件收取：{}";
constexpr const char* kRecoveryFailed = "佇列狀態恢復失敗：{}";
constexpr const char* kReparseFailed = "原始事件恢復失敗：{}";
constexpr const char* kReparseResumed = "資料庫已可寫入，原始事件恢復繼續進行";
constexpr const char* kRepairWaiting = "事件收取暫停，資料庫可以寫入後才會修復佇列狀態並開始收取：{}";
constexpr const char* kRepairDone = "資料庫已可寫入，佇列狀態已修復，事件收取開始";
constexpr std::string_view kProbationKey = "update_probation_until";
constexpr int kReparseBatch = 100;
constexpr auto kSupervisorPause = std::chrono::seconds(2);
constexpr auto kProbationPoll = std::chrono::seconds(1);

// Receipts settled without an access event whose removal is confirmed and nothing else is open;
// a receipt a person set aside (`isolated`) is kept as evidence.
constexpr const char* kPurgeable =
    "state IN ('rejected','collision','non_event') AND detail IN ('source_mismatch','frame_length',"
    "'frame_invalid','response_destination','event_length','event_time_invalid','parser_version_unknown',"
    "'not_event','different_raw_same_fields') "
    "AND EXISTS(SELECT 1 FROM queue_advances a WHERE a.receipt_id=event_receipts.id AND a.state='confirmed') "
    "AND NOT EXISTS(SELECT 1 FROM queue_advances a WHERE a.receipt_id=event_receipts.id "
    "AND a.state NOT IN ('confirmed','abandoned'))";

std::optional<std::uint64_t> parse_unix_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Re-parses up to a batch of waiting receipts. A database whose writes fail (full, past a file-size
// limit) fails every parse the same way on every pass: that joins collection's pause for the
// database, with one line when it begins and one when it ends, instead of a line every pass.
void reparse_waiting_receipts(db::Db& db) {
  std::optional<base::Refusal> first_error;
  auto waiting = db.query_rows("SELECT id FROM event_receipts WHERE state='received' ORDER BY id LIMIT ?1", kReparseBatch);
  if (!waiting) {
    first_error = database_fault(waiting.error());
  } else {
    for (const auto& row : *waiting) {
      auto parsed = event::parse_event_receipt(db, row[0].i);
      if (!parsed && !first_error) first_error = database_fault(parsed.error());
    }
  }
  if (first_error && is_database_write_failure(*first_error)) {
    if (pause_for_database(kReparsePauser, *first_error)) error_line(fmt::format(kReparseFailed, first_error->text));
    return;
  }
  if (resume_after_database(kReparsePauser)) error_line(kReparseResumed);
  if (first_error) error_line(fmt::format(kReparseFailed, first_error->text));
}

void run_companion(Companion body, const db::Connect& connect) {
  try {
    std::thread(body, connect).detach();
  } catch (const std::system_error& e) {
    error_line(e.what());
  }
}

}  // namespace

std::string with_default_port(std::string_view address) {
  if (address.find(':') != std::string_view::npos) return std::string(address);
  return fmt::format("{}:{}", address, kDefaultDevicePort);
}

void wait_out_update_probation(const db::Connect& connect,
                               const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (;;) {
    std::optional<std::uint64_t> until;
    {
      auto db = connect();
      if (!db) return;
      auto value = db::read_app_setting(*db, kProbationKey);
      if (!value || !*value) return;
      until = parse_unix_seconds(**value);
    }
    if (!until || db::unix_now() >= *until) return;
    sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kProbationPoll));
  }
}

namespace {

std::unexpected<base::Refusal> refused_as_fault(const db::Error& error) { return std::unexpected(database_fault(error)); }

}  // namespace

base::Outcome<void> recover_queue_tables(db::Db& db) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return refused_as_fault(tx.error());
  auto abandoned = db.run(
      "UPDATE queue_advances SET state='abandoned',reason=?1,finished_at=?2 WHERE state='prepared' AND send_started=0",
      kRestartBeforeSend, db::utc_now_text());
  if (!abandoned) return refused_as_fault(abandoned.error());
  const std::string purge = fmt::format(
      "UPDATE queue_advances SET raw_frame=x'' WHERE receipt_id IN (SELECT id FROM event_receipts WHERE {0});"
      "DELETE FROM event_receipts WHERE ({0}) OR (state='non_event' AND detail='not_event' "
      "AND NOT EXISTS(SELECT 1 FROM queue_advances a WHERE a.receipt_id=event_receipts.id));",
      kPurgeable);
  if (auto s = db.exec(purge); !s) return refused_as_fault(s.error());
  auto closed = db.run(
      "UPDATE queue_sessions SET state='closed' WHERE state='active' AND NOT EXISTS(SELECT 1 FROM queue_advances a "
      "WHERE a.session_id=queue_sessions.id AND a.state IN ('inflight','acknowledged','uncertain'))");
  if (!closed) return refused_as_fault(closed.error());
  if (auto c = tx->commit(); !c) return refused_as_fault(c.error());
  return {};
}

std::optional<base::Refusal> apply_hold_and_recover(const db::Connect& connect) {
  auto db = connect();
  if (!db) {
    event::collection_hold_flag().store(true);
    return database_fault(db.error());
  }
  auto hold = event::collection_hold_active(*db);
  if (hold) {
    event::collection_hold_flag().store(*hold);
  } else {
    event::collection_hold_flag().store(true);
    error_line(fmt::format(kHoldUnknown, hold.error().display()));
  }
  if (auto why = unwritable_database(*db)) return base::refuse(kDatabaseReadOnly, *why).error();
  // A repair that failed has not run: it is tried again, as for a file that cannot be written.
  if (auto r = recover_queue_tables(*db); !r)
    return base::refuse_as(r.error(), fmt::format(kRecoveryFailed, r.error().text)).error();
  return std::nullopt;
}

bool run_start_repair(const db::Connect& connect, StartRepair& state) {
  if (state.done) return true;
  if (auto why = apply_hold_and_recover(connect)) {
    if (!state.waiting) error_line(fmt::format(kRepairWaiting, why->text));
    state.waiting = true;
    (void)pause_for_database(kStartRepairPauser, *why);
    return false;
  }
  if (state.waiting) error_line(kRepairDone);
  (void)resume_after_database(kStartRepairPauser);
  state.done = true;
  return true;
}

void supervise_once(const db::Connect& connect, workers::RunningSet& running,
                    const std::function<void(const std::string& endpoint)>& start_worker) {
  auto db = connect();
  if (!db) return;

  // Nothing can be parsed into a database that cannot be written; the workers wait for it too.
  if (!unwritable_database(*db)) reparse_waiting_receipts(*db);

  auto devices = devices::list_active_devices(*db);
  std::set<std::string> endpoints;
  if (devices) {
    for (const auto& d : *devices) endpoints.insert(d.address);
  }
  for (const auto& endpoint : endpoints) {
    if (running.insert(endpoint)) start_worker(endpoint);
  }
}

void recover_queue_at_start(db::Connect connect, const std::vector<Companion>& companions) {
  wait_out_update_probation(connect, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  // A database that cannot be used at the start (say, not writable) is waited for: the repair runs
  // once it can be written, and neither a worker nor a companion (whose own start-up repairs would
  // fail the same way) starts before.
  StartRepair repair;
  while (!run_start_repair(connect, repair)) std::this_thread::sleep_for(kSupervisorPause);
  for (Companion body : companions) run_companion(body, connect);

  // Shared with every worker thread it starts, so it outlives them all.
  auto running = std::make_shared<workers::RunningSet>();
  auto start = [&connect, running](const std::string& endpoint) {
    try {
      std::thread([connect, endpoint, running] {
        workers::event_worker(connect, endpoint, *running, collect_device_events);
      }).detach();
    } catch (const std::system_error& e) {
      running->remove(endpoint);
      error_line(e.what());
    }
  };
  for (;;) {
    supervise_once(connect, *running, start);
    std::this_thread::sleep_for(kSupervisorPause);
  }
}

}  // namespace event
