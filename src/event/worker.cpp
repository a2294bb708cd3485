#include "event/worker.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/damaged_file.h"
#include "db/file_identity.h"
#include "db/settings.h"
#include "devices/device_records.h"
#include "devices/device_register.h"
#include "event/collection_pause.h"
#include "event/crash_point.h"
#include "event/holds.h"
#include "event/lock_wait.h"
#include "event/queue_change.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "event/transport_health.h"
#include "event/work_gate.h"
#include "platform/clock.h"
#include "protocol/branch_link.h"
#include "protocol/device_clock.h"
#include "protocol/exchange.h"
#include "protocol/poll_settings.h"

namespace event {
namespace {

using std::chrono::milliseconds;

constexpr const char* kHoldLookupFailed = "無法確認設備收取是否暫停，停止本輪卡機操作（{}@{}）：{}";
constexpr const char* kStepFailed = "事件收取未完成（{}@{}；如資料庫未保存成功，不會送出移除命令，下一輪會重試）：{}";
constexpr const char* kClockFailed = "時鐘讀取失敗（{}@{}）：{}";
constexpr const char* kNotSaved = "事件尚未保存，沒有移除卡機紀錄；系統會重試：{}";
constexpr const char* kPausedForDatabase = "事件收取暫停，資料庫無法使用（{}）：{}";
constexpr const char* kResumedAfterDatabase = "事件收取恢復，資料庫已可使用（{}）";
constexpr const char* kDatabaseUnwritable = "資料庫檔案無法寫入：{}";
constexpr std::size_t kNoticeDetailChars = 180;

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >> 5 == 0x6 ? 2 : c >> 4 == 0xE ? 3 : c >> 3 == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++chars;
  }
  return std::string(text.substr(0, i));
}

// Seconds of a civil date and time, for the difference of two local readings.
std::int64_t civil_seconds(int y, unsigned m, unsigned d, std::int64_t seconds_of_day) {
  using namespace std::chrono;
  const auto days = sys_days(year_month_day{year{y}, month{m}, day{d}}).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + seconds_of_day;
}

// A doubt about the machine's queue, which holds it.
base::Refusal doubt(Reason r) { return reason_refusal(r); }

// The oldest event is stored but cannot be accounted for: it waits on the machine for a person.
base::Refusal kept_for_person() { return reason_refusal(Reason::receipt_kept_for_person); }

struct PassEnd {
  bool reached = true;
  bool more = false;
};

class Worker {
 public:
  Worker(const db::Connect& connect, const std::string& endpoint, const WorkerTiming& timing)
      : connect_(connect), endpoint_(endpoint), timing_(timing) {}

  void run() {
    for (;;) {
      if (timing_.stop && timing_.stop->load()) return;
      auto opened = connect_();
      // A connection through which nothing can be written is no use to collection: it waits for
      // the file as for a missing one, and takes a new connection each time it looks.
      if (opened) {
        constexpr int kSqliteReadOnly = 8;
        if (auto why = unwritable_database(*opened)) opened = std::unexpected(db::Error{db::ErrorKind::Sqlite, kSqliteReadOnly, *why});
        // A file found damaged, or moved under the program, is written no more: the pass would
        // only store what it cannot.
        constexpr int kSqliteCorrupt = 11;
        if (opened)
          if (auto stop = db::stop_of(opened->main_file_name().value_or(""))) {
            const bool moved = *stop == db::FileStop::moved;
            opened = std::unexpected(db::Error{db::ErrorKind::Sqlite, moved ? db::kMovedFileCode : kSqliteCorrupt,
                                               std::string(moved ? db::kMovedFileText : db::kDamagedFileText)});
          }
      }
      if (!opened) {
        pause_for_db(database_fault(opened.error()));
        if (!pause(timing_.db_retry)) return;
        continue;
      }
      db::Db db = std::move(*opened);
      if (timing_.busy_timeout_ms) (void)db.exec(fmt::format("PRAGMA busy_timeout={}", *timing_.busy_timeout_ms));
      auto nodes = endpoint_nodes(db);
      // A file found damaged (or moved) keeps its machines' workers paused, not gone: the pause says why.
      if (!nodes && (base::is(database_fault(nodes.error()), kDatabaseDamaged) ||
                     base::is(database_fault(nodes.error()), kDatabaseMoved))) {
        pause_for_db(database_fault(nodes.error()));
        db = db::Db();
        if (!pause(timing_.db_retry)) return;
        continue;
      }
      if (!nodes || nodes->empty()) return;

      bool reached = false, more = false, gated = false;
      for (std::uint8_t node : *nodes) {
        auto guard = collection_guard();
        if (!guard) {
          gated = true;
          break;
        }
        PassEnd end = step(db, node);
        reached = reached || end.reached;
        more = more || end.more;
        if (db_fault_) break;  // the next machine's step would fail the same way
      }
      if (db_fault_) {
        pause_for_db(*std::exchange(db_fault_, std::nullopt));
        db = db::Db();
        if (!pause(timing_.db_retry)) return;
        continue;
      }
      // A pass without a write failure: whatever it had to write, it wrote.
      if (resume_after_database(endpoint_)) error_line(fmt::format(kResumedAfterDatabase, endpoint_));
      if (gated || reached) {
        unreached_ = 0;
        if (more) continue;
        clock_check(db);
      } else if (unreached_ < std::numeric_limits<std::uint32_t>::max()) {
        ++unreached_;
      }
      milliseconds wait = idle_pause(db, endpoint_, unreached_);
      // A held machine whose next look at a removal in doubt comes sooner sets the pause.
      if (auto look = held_.next_look(timing_.held); look && unreached_ == 0) {
        const auto until = std::chrono::duration_cast<milliseconds>(*look - platform::steady_now());
        wait = std::clamp(until, milliseconds(0), wait);
      }
      db = db::Db();
      if (!pause(wait)) return;
    }
  }

 private:
  // One line when collection stops for the database, one when it goes on (whatever the passes
  // between): the fault may last long; the console shows it meanwhile from memory.
  void pause_for_db(const base::Refusal& why) {
    if (pause_for_database(endpoint_, why)) error_line(fmt::format(kPausedForDatabase, endpoint_, why.text));
  }

  bool pause(milliseconds wait) {
    if (timing_.pause) return timing_.pause(wait);
    std::this_thread::sleep_for(wait);
    return true;
  }

  db::Result<std::vector<std::uint8_t>> endpoint_nodes(db::Db& db) {
    auto all = devices::list_active_devices(db);
    if (!all) return std::unexpected(all.error());
    std::vector<std::uint8_t> nodes;
    for (const auto& d : *all) {
      if (d.address == endpoint_) nodes.push_back(d.node);
    }
    return nodes;
  }

  // The pattern is checked against the endpoint, the node and the extra values when it is built.
  template <class... A>
  void line(fmt::format_string<const std::string&, unsigned, const A&...> pattern, std::uint8_t node,
            const A&... extra) const {
    const unsigned n = node;
    error_line(fmt::vformat(fmt::string_view(pattern), fmt::make_format_args(endpoint_, n, extra...)));
  }

  // A step the database could not write for pauses the worker instead: nothing was removed, and
  // the same step is taken again once the database can be written.
  PassEnd fail(std::uint8_t node, const base::Refusal& why) {
    if (is_database_write_failure(why)) {
      if (!db_fault_) db_fault_ = why;
      return PassEnd{};
    }
    line(kStepFailed, node, why.text);
    return PassEnd{!is_line_failure(why), false};
  }
  PassEnd fail(std::uint8_t node, const db::Error& error) { return fail(node, database_fault(error)); }

  // An exchange with the machine failed: its transport health records the failure, and the step
  // counts as unreached when the line failed, or when the link log now has the machine offline
  // (failures in a row), whatever the text: a machine that fails the same way on every pass is
  // an outage and is backed off like one.
  PassEnd exchange_failed(db::Db& db, std::uint8_t node, const std::string& key, const base::Refusal& why) {
    (void)event::record_transport_outcome(db, key, false, why.text);
    PassEnd end = fail(node, why);
    if (end.reached && event::transport_failing(db, key).value_or(false)) end.reached = false;
    if (!end.reached) quiet_.insert(node);
    return end;
  }

  // The machine answered a read.
  void answered(std::uint8_t node) { quiet_.erase(node); }

  // Holds the machine under `reason` and fails the step with it (or with the hold's own error).
  // A removal step whose exchange failed also counts in the transport health.
  PassEnd hold_and_fail(db::Db& db, std::uint8_t node, const std::string& key, const base::Refusal& why) {
    if (auto h = hold(db, key, why.text); !h) return fail(node, h.error());
    PassEnd end;
    if (is_reason(why, Reason::preflight_read_failed) || is_reason(why, Reason::send_result_unknown) ||
        is_reason(why, Reason::postflight_read_failed)) {
      end = exchange_failed(db, node, key, why);
    } else {
      end = fail(node, why);
    }
    // The held handling lifts this hold, or looks at its removal, at its next visit: the next pass
    // comes at once rather than after the idle pause.
    const bool lifted_next = is_reason(why, Reason::preflight_read_failed) || is_reason(why, Reason::machine_restarted);
    if (end.reached && (lifted_next || is_settled_by_queue_position(why))) end.more = true;
    return end;
  }

  // The machine answers the read of its oldest event, every time the same way, with something
  // collection cannot take: it answers, and waits for a person to check it. When it does so again
  // after a person let collection go on, with no readable oldest event between, the check did not
  // help: the reply is kept as it came, as evidence, and the machine waits behind it for a person
  // to set it aside, as for any record kept for a person. Its removal is proven as any other: by
  // the queue counter on the E series, by the oldest event that follows it on the H series.
  PassEnd hold_unreadable_head(db::Db& db, std::uint8_t node, const std::string& key) {
    answered(node);
    (void)event::record_transport_response(db, key, true);
    if (unreadable_.contains(node)) {
      if (auto raw = read_raw_queue_head(endpoint_, node)) {
        auto kept = event::keep_unreadable_reply(db, key, node, *raw);
        if (!kept) return fail(node, kept.error());
        unreadable_.erase(node);
        return hold_and_fail(db, node, key, kept_for_person());
      }
    }
    unreadable_.insert(node);
    return hold_and_fail(db, node, key, reason_refusal(Reason::head_reply_unreadable));
  }

  // A hold lost to the lock would leave the machine's removal state without its explanation, so
  // its write waits out other writers.
  db::Result<int> hold(db::Db& db, const std::string& key, std::string_view reason) const {
    return wait_out_lock(timing_.lock_patience, [&] { return hold_queue(db, key, reason); });
  }

  QueueContext context(db::Db& db, std::uint8_t node, const std::string& key, std::optional<std::int64_t> session,
                           std::string epoch) const {
    QueueContext ctx{session, key, std::move(epoch), &db, endpoint_, false, node, timing_.lock_patience};
    ctx.read_tries = read_tries(node);
    return ctx;
  }

  // A read that fails is taken again (a few times) while the machine answered its last one; a
  // machine that has stopped answering is asked once per pass, so that an outage costs no more
  // than one time-out per read.
  int read_tries(std::uint8_t node) const { return quiet_.contains(node) ? 1 : protocol::kReadTries; }

  PassEnd step(db::Db& db, std::uint8_t node) {
    const std::string key = devices::format_device_key(endpoint_, node);
    // The read that proved the last removal serves once, as this step's first look at the queue.
    std::optional<Carried> carried;
    if (auto it = carried_.find(node); it != carried_.end()) {
      carried = std::move(it->second);
      carried_.erase(it);
    }
    auto reason = hold_reason(db, key);
    if (!reason) {
      line(kHoldLookupFailed, node, reason.error().display());
      return {};
    }
    if (*reason) {
      PassEnd end;
      end.more = handle_held_queue(db, endpoint_, node, key, **reason, held_, timing_.held);
      return end;
    }
    held_.sent_removal.erase(node);  // lifted meanwhile, by a person perhaps: no look is due
    auto held = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1)", key);
    if (!held) return fail(node, held.error());
    if (held->value_or(0) != 0) return {};

    auto live = db.query_rows("SELECT id,epoch,state FROM queue_sessions WHERE device=?1 AND state IN ('active','blocked')",
                              key);
    if (!live) return fail(node, live.error());
    if (!live->empty()) {
      const std::int64_t session = (*live)[0][0].i;
      const std::string epoch = (*live)[0][1].s;
      const bool active = (*live)[0][2].s == "active";
      // Through the index of the machine's one unresolved advance.
      auto unsettled = db.query_rows(
          "SELECT id,send_started,state,reason FROM queue_advances WHERE device=?1 "
          "AND state IN ('prepared','inflight','acknowledged','uncertain') AND state<>'prepared' AND session_id=?2",
          key, static_cast<long long>(session));
      if (!unsettled) return fail(node, unsettled.error());
      if (!unsettled->empty()) {
        const db::Row& a = unsettled->front();
        // A doubt raised before anything was sent whose hold was lost to the lock: its hold is
        // written again with its own reason, which the held handling knows how to lift.
        if (a[1].i == 0 && a[2].s == "uncertain" && !a[3].s.empty()) {
          if (auto h = hold(db, key, a[3].s); !h) return fail(node, h.error());
          return fail(node, stored_refusal(a[3].s));
        }
        // A sent removal whose reply was never recorded (the process stopped in between): its
        // result is as unknown as that of a lost reply, and the look that settles one settles it.
        if (a[2].s == "inflight") {
          auto m = wait_out_lock(timing_.lock_patience,
                                 [&] { return mark_advance_uncertain(db, a[0].i, session, kSendResultUnknown); });
          if (!m) return fail(node, m.error());
          if (auto h = hold(db, key, kSendResultUnknown); !h) return fail(node, h.error());
          return fail(node, doubt(Reason::send_result_unknown));
        }
        auto settled = reconcile_advance(db, a[0].i, context(db, node, key, session, epoch));
        if (settled) return PassEnd{true, true};
        return hold_and_fail(db, node, key, settled.error());
      }
      if (!active) {
        if (auto h = hold(db, key, kSessionBlocked); !h) return fail(node, h.error());
        return {};
      }
      std::optional<QueueObservation> first;
      if (carried && carried->session == session && carried->observation.epoch == epoch) first = std::move(carried->observation);
      return collect_one(db, node, key, session, epoch, std::move(first));
    }

    std::string letter = devices::device_model(db, key);
    if (letter != "H") {
      auto status = read_model_status(node);
      if (!status) {
        if (is_reason(status.error(), Reason::queue_status_unrecognized)) (void)hold(db, key, kModelMismatchE);
        return exchange_failed(db, node, key, status.error());
      }
      answered(node);
      letter = "E";
    }
    const std::string epoch = new_queue_epoch(letter);
    auto first = observe_queue_head(context(db, node, key, std::nullopt, epoch), key);
    if (!first) {
      if (is_reason(first.error(), Reason::head_reply_unreadable)) return hold_unreadable_head(db, node, key);
      return exchange_failed(db, node, key, first.error());
    }
    auto session = wait_out_lock(timing_.lock_patience, [&] { return open_queue_session(db, *first); });
    if (!session) return fail(node, session.error());
    // The observation that opened the session is the session's first look at the queue: nothing
    // has been sent since.
    return collect_one(db, node, key, *session, epoch, std::move(*first));
  }

  // The status read of the model check, read again while it fails. One refused or garbled status
  // reply is a line fault as often as a wrong model: the model is doubted only when no reading
  // of at least two is a status.
  base::Outcome<QueueCounters> read_model_status(std::uint8_t node) const {
    const int tries = std::max(2, read_tries(node));
    for (int i = 1;; ++i) {
      auto status = read_e_queue_status(endpoint_, node, false);
      if (status || i == tries) return status;
      std::this_thread::sleep_for(protocol::kReadRetryPause);
    }
  }

  PassEnd collect_one(db::Db& db, std::uint8_t node, const std::string& key, std::int64_t session,
                      const std::string& epoch, std::optional<QueueObservation> first) {
    const QueueContext ctx = context(db, node, key, session, epoch);
    // The head is stored from the first look; the read just before the removal is taken afresh.
    base::Outcome<QueueObservation> obs = first ? base::Outcome<QueueObservation>(std::move(*first)) : observe_queue_head(ctx, key);
    if (!obs) {
      if (is_reason(obs.error(), Reason::head_reply_unreadable)) return hold_unreadable_head(db, node, key);
      return exchange_failed(db, node, key, obs.error());
    }
    answered(node);
    unreadable_.erase(node);
    if (auto r = event::record_transport_response(db, key, true); !r) return fail(node, r.error());
    if (!obs->head) return {};

    if (auto stored = event::store_event_receipt(db, endpoint_, node, *obs->head); !stored) {
      const std::string text = stored.error().display();
      (void)db.run(
          "INSERT INTO event_collection_notices(source_device,kind,detail,first_seen,last_seen) "
          "VALUES(?1,'save_failed',?2,?3,?3) ON CONFLICT(source_device,kind) DO UPDATE SET "
          "detail=excluded.detail,last_seen=excluded.last_seen,seen_count=seen_count+1",
          key, first_chars(text, kNoticeDetailChars), db::utc_now_text());
      return fail(node, base::refuse_as(database_fault(stored.error()), fmt::format(kNotSaved, text)).error());
    }
    ORVI_CRASH_POINT("worker.receipt_stored");
    auto receipt = db.query_int(
        "SELECT id FROM event_receipts WHERE source_device=?1 AND raw_frame=?2 ORDER BY id DESC LIMIT 1", key,
        event::blob_of(*obs->head));
    if (!receipt) return fail(node, receipt.error());
    if (!*receipt) return fail(node, db::Error{db::ErrorKind::NoRows, 0, {}});

    // A preparation stopped by the lock has written nothing.
    auto advance = wait_out_lock(timing_.lock_patience, [&] { return prepare_removal(db, session, *obs, **receipt); });
    if (!advance) {
      ORVI_CRASH_POINT("worker.not_prepared");
      if (is_reason(advance.error(), Reason::receipt_kept_for_person)) return keep_for_person(db, node, ctx, **receipt, *obs);
      // Its one transaction wrote nothing and nothing was sent: there is nothing to hold.
      if (is_database_write_failure(advance.error())) return fail(node, advance.error());
      if (is_reason(advance.error(), Reason::nonconsecutive_occurrence)) {
        return hold_and_fail(db, node, key, look_at_gap(db, node, ctx, *obs));
      }
      return hold_and_fail(db, node, key, advance.error());
    }
    ORVI_CRASH_POINT("worker.prepared");
    QueueObservation after;
    auto removed = advance_queue(db, *advance, ctx, &after);
    if (!removed) {
      // The database refused to record what the removal did, as a stopped process would have:
      // the journal row stays as it was, and the next pass settles it the way it settles a
      // removal after a restart. A hold with the database's text would wait for a person.
      if (is_database_write_failure(removed.error())) return fail(node, removed.error());
      const base::Refusal reason = is_reason(removed.error(), Reason::head_changed)
                                       ? look_at_changed_head(db, node, ctx, *advance)
                                       : removed.error();
      return hold_and_fail(db, node, key, reason);
    }
    if (after.head) carried_[node] = Carried{session, std::move(after)};
    return PassEnd{true, true};
  }

  // The stored oldest event cannot be accounted for and waits for a person. One more look first
  // makes sure the machine holds it: an E queue unmoved under another oldest event shows the
  // stored read was spoilt on the line (a reply under another node's number, say), and that read is
  // withdrawn like any contradicted read; the true event is read at the next pass.
  PassEnd keep_for_person(db::Db& db, std::uint8_t node, const QueueContext& ctx, std::int64_t receipt_id,
                          const QueueObservation& stored) {
    auto again = observe_queue_head(ctx, ctx.device_key);
    if (again && !is_h_epoch(ctx.epoch) && again->position == stored.position && again->head != stored.head) {
      auto withdrawn = event::withdraw_contradicted_receipt(db, receipt_id);
      if (!withdrawn) return fail(node, withdrawn.error());
      if (*withdrawn) return PassEnd{true, true};
    }
    return hold_and_fail(db, node, ctx.device_key, kept_for_person());
  }

  // The oldest event read just before sending was not the stored one; nothing was sent. One more
  // look decides what the hold says: the stored event still oldest at its position means the read
  // before sending was wrong; the queue unmoved under another oldest event means the stored read
  // was, and it is withdrawn (below). Either way it was a failed read like any other, lifted at the
  // next visit, and the true event is read then. A queue that stands elsewhere is the machine's own
  // restart when the look proves it (`explain_queue_change`), lifted at the next visit too; else
  // another program may be reading the machine, and a person looks. A look that fails, or a stored
  // read that cannot be withdrawn, stays `head_changed` for a person.
  base::Refusal look_at_changed_head(db::Db& db, std::uint8_t node, const QueueContext& ctx, std::int64_t advance_id) {
    const base::Refusal changed = doubt(Reason::head_changed);
    auto a = load_queue_advance(db, advance_id);
    if (!a || a->send_started || a->state != "uncertain" || !is_reason(stored_refusal(a->reason), Reason::head_changed))
      return changed;
    auto again = observe_queue_head(ctx, ctx.device_key);
    if (!again) return changed;
    Reason settled = Reason::preflight_read_failed;
    if (again->position == a->position) {
      const bool stored_still_oldest = again->head && *again->head == a->raw_frame;
      if (!stored_still_oldest && !withdraw_contradicted(db, node, *a)) return changed;
    } else {
      auto change = explain_queue_change(db, a->session_id, *again, &*a);
      if (!change) {
        line(kStepFailed, node, change.error().display());
        return changed;
      }
      if (*change == QueueChange::elsewhere) return doubt(Reason::queue_changed_elsewhere);
      settled = Reason::machine_restarted;
    }
    auto m = wait_out_lock(timing_.lock_patience,
                           [&] { return mark_advance_uncertain(db, a->id, a->session_id, reason_word(settled)); });
    return m ? doubt(settled) : m.error();
  }

  // The oldest event stands at a position that does not follow the session's last removal, and
  // nothing was journaled, let alone sent. One more look, which must find the queue as it was just
  // read, decides what the hold says: the machine's own restart is lifted at the next visit and
  // collection goes on afresh; anything else waits for a person, who makes sure that no other
  // program reads the machine. A look that fails keeps the hold's own word.
  base::Refusal look_at_gap(db::Db& db, std::uint8_t node, const QueueContext& ctx, const QueueObservation& read) {
    const base::Refusal gap = doubt(Reason::nonconsecutive_occurrence);
    if (!ctx.session_id) return gap;
    auto again = observe_queue_head(ctx, ctx.device_key);
    if (!again || again->position != read.position || again->head != read.head) return gap;
    auto change = explain_queue_change(db, *ctx.session_id, *again, nullptr);
    if (!change) {
      line(kStepFailed, node, change.error().display());
      return gap;
    }
    return doubt(*change == QueueChange::own_restart ? Reason::machine_restarted : Reason::queue_changed_elsewhere);
  }

  // The oldest event read before sending differed from the one stored. When another look finds
  // the E-series queue unmoved and its oldest event still not the stored one, the stored read was
  // wrong: its receipt and event are withdrawn, so that nothing the machine never held stays in
  // the access log. Without a queue counter (H series) a different head may be an event another
  // program took, so nothing is withdrawn there. True when withdrawn.
  bool withdraw_contradicted(db::Db& db, std::uint8_t node, const QueueAdvance& a) const {
    if (is_h_epoch(a.epoch)) return false;
    auto w = event::withdraw_contradicted_receipt(db, a.receipt_id);
    if (!w) line(kStepFailed, node, w.error().display());
    return w && *w;
  }

  void clock_check(db::Db& db) {
    auto nodes = endpoint_nodes(db);
    if (!nodes) return;
    for (std::uint8_t node : *nodes) {
      const auto now = platform::steady_now();
      auto it = last_clock_.find(node);
      if (it != last_clock_.end() && now - it->second < timing_.clock_read_every) continue;
      last_clock_[node] = now;
      auto clock = protocol::read_device_clock(endpoint_, node);
      if (!clock) {
        line(kClockFailed, node, clock.error().message);
        continue;
      }
      const auto& c = *clock;
      const std::string text =
          fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", c[0], c[1], c[2], c[3], c[4], c[5]);
      std::optional<std::int64_t> drift;
      if (auto t = protocol::parse_device_time(c)) {
        const auto wall = platform::wall_now();
        const auto local = platform::to_local(wall);
        const auto ms = std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()).count() % 1000;
        const std::int64_t device_ms =
            civil_seconds(static_cast<int>(t->date.year()), static_cast<unsigned>(t->date.month()),
                          static_cast<unsigned>(t->date.day()), t->seconds_of_day) * 1000;
        const std::int64_t local_ms =
            civil_seconds(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day),
                          local.hour * 3600 + local.minute * 60 + local.second) * 1000 + (ms < 0 ? ms + 1000 : ms);
        drift = (device_ms - local_ms) / 1000;
      }
      if (auto r = devices::record_device_clock(db, devices::format_device_key(endpoint_, node), drift, text); !r) {
        line(kClockFailed, node, r.error().display());
      }
    }
  }

  // The read that proved a removal, kept for the next step of its machine.
  struct Carried {
    std::int64_t session = 0;
    QueueObservation observation;
  };

  const db::Connect& connect_;
  const std::string& endpoint_;
  const WorkerTiming& timing_;
  HeldQueueMemory held_;
  NodeInstants last_clock_;
  std::map<std::uint8_t, Carried> carried_;
  std::set<std::uint8_t> quiet_;  // machines whose last exchange got no answer
  std::set<std::uint8_t> unreadable_;  // machines last held for an unreadable oldest event
  std::uint32_t unreached_ = 0;
  std::optional<base::Refusal> db_fault_;  // the first write failure of this pass
};

}  // namespace

void collect_device_events(const db::Connect& connect, const std::string& endpoint) {
  collect_device_events_with(connect, endpoint, WorkerTiming{});
}

void collect_device_events_with(const db::Connect& connect, const std::string& endpoint, const WorkerTiming& timing) {
  Worker(connect, endpoint, timing).run();
  // A worker that ends (no machine left on its endpoint, or told to stop) holds nothing back.
  (void)resume_after_database(endpoint);
}

std::chrono::milliseconds idle_pause(db::Db& db, std::string_view endpoint, std::uint32_t unreached_passes) {
  if (unreached_passes > 0) {
    return silent_backoff(unreached_passes);
  }
  auto setting = protocol::parse_branch_address(endpoint) ? protocol::read_branch_event_idle_poll_ms(db)
                                                          : protocol::read_event_idle_poll_ms(db);
  return milliseconds(setting ? *setting : protocol::kEventIdlePollDefault);
}

std::optional<std::string> unwritable_database(db::Db& db) {
  if (db::can_write(db)) return std::nullopt;
  return fmt::format(kDatabaseUnwritable, db.main_file_name().value_or(""));
}

std::string new_queue_epoch(std::string_view model_letter) {
  using namespace std::chrono;
  const auto now = platform::wall_now();
  const auto ms = floor<milliseconds>(now);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  return fmt::format("{}-local-{}-{:04}{:02}{:02}{:02}{:02}{:02}.{:03}", model_letter, static_cast<long>(::getpid()),
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

base::Outcome<std::int64_t> prepare_removal(db::Db& db, std::int64_t session_id, const QueueObservation& observation,
                                           std::int64_t receipt_id) {
  auto failed = [](const db::Error& error) { return std::unexpected(database_fault(error)); };
  if (db.in_transaction() || observation.position >= std::numeric_limits<std::int64_t>::max() || !observation.head) {
    return refuse_for(Reason::invalid_queue_evidence);
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return failed(tx.error());
  auto receipt = verify_receipt(db, receipt_id);
  if (!receipt) return std::unexpected(receipt.error());
  auto settled = event::receipt_settlement(db, receipt_id);
  if (!settled) return failed(settled.error());
  // An event that cannot be accounted for stays on the card machine, with its receipt, for a person.
  if (event::needs_person(settled->state, settled->detail)) return std::unexpected(kept_for_person());
  const auto discard = event::discard_word(settled->state, settled->detail, settled->has_event);

  auto session = db.query_int("SELECT 1 FROM queue_sessions WHERE id=?1 AND device=?2 AND epoch=?3 AND state='active'",
                              static_cast<long long>(session_id), observation.device, observation.epoch);
  if (!session) return failed(session.error());
  if (!*session || receipt->source_device != observation.device || receipt->raw_frame != *observation.head) {
    return refuse_for(Reason::head_or_session_mismatch);
  }
  auto follows = follows_last_removal(db, observation.device, observation.epoch, session_id, observation.position);
  if (!follows) return failed(follows.error());
  if (!*follows) return refuse_for(Reason::nonconsecutive_occurrence);

  auto left = db.query_rows(
      "SELECT id,session_id,receipt_id,epoch,position,raw_frame,state,send_started FROM queue_advances "
      "WHERE device=?1 AND state IN ('prepared','inflight','acknowledged','uncertain')",
      observation.device);
  if (!left) return failed(left.error());
  if (!left->empty()) {
    const db::Row& l = left->front();
    if (l[6].s != "prepared" || l[7].i != 0) return refuse_for(Reason::head_or_session_mismatch);
    if (l[1].i == session_id && l[2].i == receipt_id && l[3].s == observation.epoch && l[4].i == observation.position &&
        event::bytes_of(l[5].s) == *observation.head) {
      return l[0].i;
    }
    auto abandoned = db.run(
        "UPDATE queue_advances SET state='abandoned',finished_at=?4,"
        "reason=CASE WHEN reason='' THEN ?2 ELSE ?3||reason END WHERE id=?1 AND state='prepared' AND send_started=0",
        l[0].i, kDatabaseLockBeforeSend, std::string(kDatabaseLockBeforeSend) + ":", db::utc_now_text());
    if (!abandoned) return failed(abandoned.error());
  }
  auto put = db.run(
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,reason,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
      static_cast<long long>(session_id), static_cast<long long>(receipt_id), observation.device, observation.epoch,
      static_cast<long long>(observation.position), event::blob_of(*observation.head),
      discard ? std::string(kDiscardPrefix) + std::string(*discard) : std::string(), db::utc_now_text());
  if (!put) return failed(put.error());
  const std::int64_t id = db.last_insert_rowid();
  if (auto c = tx->commit(); !c) return failed(c.error());
  return id;
}

}  // namespace event
