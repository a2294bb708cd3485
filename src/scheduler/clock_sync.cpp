/*
 * Carries one synchronisation run through three steps: claim its row, work the card machines,
 * store what came of it. A database connection is held for the claim, for reading the device list
 * and for the final writes, but not while card machines are worked. Each address gets its own
 * thread, which fills only its own element of the worker list; the totals are added up after the
 * joins, so no lock is needed.
 */
#include "scheduler/clock_sync.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "devices/device_records.h"
#include "devices/device_register.h"
#include "jobs/apply_model.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"
#include "scheduler/scheduler.h"

namespace scheduler {
namespace {

constexpr std::string_view kReadFailedTemplate = "{}：讀取時鐘失敗，未校時（{}）";
constexpr std::string_view kLeftAloneTemplate = "{}：時間正確，未寫入";
constexpr std::string_view kHostOutOfRangeTemplate = "{}：主機時間超出卡機可表示範圍（2000～2099）";
constexpr std::string_view kCheckTemplate = "{}：{}";

// The time of day goes in as seconds since midnight: 08:30:15 becomes 30615.
std::optional<protocol::ClockRecord> host_clock_record() {
  using namespace std::chrono;
  const platform::LocalTime now = platform::local_now();
  const year_month_day today{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
  return protocol::encode_device_clock(today,
                                       static_cast<std::uint32_t>(now.hour * 3600 + now.minute * 60 + now.second));
}

ClockSyncOutcome outcome(bool ok, std::string message, const std::string& key,
                         const std::optional<protocol::ClockRecord>& observed = std::nullopt) {
  ClockSyncOutcome o{ok, std::move(message), key, observed, std::nullopt};
  // Drift is set only together with an observed clock, so an outcome without a reading carries
  // neither and is left out of the device records.
  if (observed) o.drift = jobs::device_clock_offset(*observed);
  return o;
}

// Only a start-up run reads the clock first and may leave it alone; any other run goes straight to
// the verified write. A start-up read that fails ends in a failure without a write.
ClockSyncOutcome sync_one(const std::string& endpoint, std::uint8_t node, bool startup) {
  const std::string key = devices::format_device_key(endpoint, node);
  if (startup) {
    auto current = protocol::read_device_clock(endpoint, node);
    if (!current) return outcome(false, fmt::format(kReadFailedTemplate, key, current.error().message), key);
    const auto host = host_clock_record();
    // The clock is left alone only if the reading parses, element 6 of both records is equal and
    // the difference is within the tolerance, limits included: 60 seconds either way passes, 61
    // leads to the write. A host time or difference that cannot be had also leads to the write.
    if (host && protocol::parse_device_time(*current) && (*host)[6] == (*current)[6]) {
      const auto diff = protocol::clock_seconds_between(*host, *current);
      if (diff && *diff >= -kStartupToleranceSeconds && *diff <= kStartupToleranceSeconds)
        return outcome(true, fmt::format(kLeftAloneTemplate, key), key, *current);
    }
  }
  const protocol::ClockWrite write = protocol::write_device_clock_verified(endpoint, node);
  if (write.host_out_of_range) return outcome(false, fmt::format(kHostOutOfRangeTemplate, key), key);
  // Anything but a verified check counts as a failure, yet the read-back still goes into the
  // outcome, so a clock that was read can be recorded even then.
  return outcome(write.check == protocol::WriteCheck::Verified,
                 fmt::format(kCheckTemplate, key, protocol::write_check_text(write.check)), key, write.read_back);
}

struct RunTotals {
  std::int64_t ok = 0, failed = 0;
  std::string detail;
  std::vector<ClockSyncOutcome> observed;  // the outcomes that carry a clock to record
  void add_failure(std::string_view message) {
    ++failed;
    if (!detail.empty()) detail += '\n';
    detail += message;
  }
};

// Three card machines on two addresses start two threads. If the device list cannot be read, the
// map stays empty, no thread starts and both counts stay zero.
RunTotals work_all_endpoints(const db::Connect& connect, bool startup) {
  RunTotals totals;
  std::map<std::string, std::vector<std::uint8_t>> groups;  // byte-wise order of the address
  {
    auto db = connect();
    if (!db) {
      totals.detail = kRunDbUnavailableText;  // no card machine was tried, so none failed
      return totals;
    }
    if (auto active = devices::list_active_devices(*db)) {
      for (const devices::ActiveDevice& d : *active) groups[d.address].push_back(d.node);
    }
  }
  struct Worker {
    std::thread thread;
    std::vector<ClockSyncOutcome> outcomes;
  };
  // Sized once and not grown afterwards: each thread holds a reference to its element, which a
  // reallocation would leave dangling.
  std::vector<Worker> workers(groups.size());
  std::size_t i = 0;
  for (const auto& [endpoint, nodes] : groups) {
    Worker& w = workers[i++];
    try {
      w.thread = std::thread([&w, endpoint, nodes, startup] {
        // An exception that left the thread's function would end the whole process, so it is
        // caught inside the thread.
        try {
          w.outcomes = clock_sync_endpoint_worker(endpoint, nodes, startup);
        } catch (const std::exception&) {
          w.outcomes.clear();  // a worker that ends abnormally contributes nothing
        }
      });
    } catch (const std::system_error&) {
      // No thread: this endpoint contributes nothing, as a worker that ended abnormally.
    }
  }
  // Joining in map order makes the failure lines follow the addresses, not the order in which
  // threads finish. An element whose thread did not start is not joinable and has no outcomes.
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
    for (ClockSyncOutcome& o : w.outcomes) {
      if (o.ok) {
        ++totals.ok;
      } else {
        totals.add_failure(o.message);
      }
      // The move comes last because the message is still read above.
      if (o.observed) totals.observed.push_back(std::move(o));
    }
  }
  return totals;
}

}  // namespace

std::vector<ClockSyncOutcome> clock_sync_endpoint_worker(const std::string& endpoint,
                                                         const std::vector<std::uint8_t>& nodes, bool startup) {
  std::vector<ClockSyncOutcome> out;
  out.reserve(nodes.size());
  for (std::uint8_t node : nodes) out.push_back(sync_one(endpoint, node, startup));
  return out;
}

void run_clock_sync(const db::Connect& connect, std::string_view slot, std::string_view run_date, bool startup) {
  std::int64_t run_id = 0;
  {
    auto db = connect();
    if (!db) return;
    auto claimed = db->run("INSERT OR IGNORE INTO clock_sync_runs(slot,run_date) VALUES(?1,?2)", slot, run_date);
    // No row added means this slot and date are already claimed, so a repeated call ends before
    // any card machine is contacted. The claim is not taken back if the run fails later.
    if (!claimed || *claimed == 0) return;
    // Valid only after an insert that added a row; after an ignored one it would name some earlier
    // row.
    run_id = db->last_insert_rowid();
  }
  RunTotals totals;
  // With an implausible host clock no card machine is contacted, and the row gets 0 ok, 1 failed
  // and the reason.
  if (!host_clock_plausible()) {
    totals.add_failure(kHostClockLockedText);
  } else {
    totals = work_all_endpoints(connect, startup);
  }
  auto db = connect();
  if (!db) return;
  auto tx = db::Tx::immediate(*db);
  // A clock that cannot be recorded is passed over, so that the others and the run's totals are
  // still stored.
  for (const ClockSyncOutcome& o : totals.observed)
    (void)devices::record_device_clock(*db, o.device_key, o.drift, protocol::clock_record_text(*o.observed));
  (void)db->run("UPDATE clock_sync_runs SET ok=?1,failed=?2,detail=?3 WHERE id=?4", totals.ok, totals.failed,
                totals.detail, run_id);
  // If the transaction could not begin, the statements above ran each on its own and there is
  // nothing to commit.
  if (tx) (void)tx->commit();
}

}  // namespace scheduler
