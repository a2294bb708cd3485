// One collection pass with removals under every write fault in turn: after a restart every event
// the card machine removed is stored exactly once, no removal went out without its journal row,
// and the passes after the fault settle what it left without a person.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "event/collection_fixture.h"
#include "event/crash_point.h"
#include "support/faulting_files.h"
#include "workers/workers.h"

namespace {

using namespace collection_test;

bool settled(Site& site, sim::Simulator& s, const std::string& ep) {
  if (queue_length(s, 2) != 0) return false;
  return site.count("SELECT COUNT(*) FROM queue_holds WHERE device LIKE ?1", ep + "@%") == 0 &&
         site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state IN "
                    "('prepared','inflight','acknowledged','uncertain')",
                    ep + "@%") == 0;
}

TEST(CollectionWriteFaults, EveryRemovedEventIsStoredExactlyOnceWhicheverWriteFails) {
  std::optional<Site> site;
  std::unique_ptr<sim::Simulator> machine;
  std::string ep;
  testing_support::SweepSteps s;
  s.name = "collection pass with removals";
  s.most_points = 12;
  // Each pass rewrites the machine's health row with the time: standing still, the clock lets
  // every run rewrite it alike.
  s.still_clock = true;
  s.prepare = [&] {
    site.reset();
    machine = std::make_unique<sim::Simulator>(options_on(Line::Tcp, {{2, sim::Series::E}}));
    site.emplace();
    ep = machine->tcp_endpoint();
    site->add_device(ep, 2, "E");
    for (int i = 0; i < 3; ++i) machine->queue_event(2, sim::make_event(nth_event(i)));
  };
  // The worker itself looks, between its passes, whether the pass settled everything, and ends
  // there: the points are its own writes up to the same place in every run, and the test's look
  // is neither counted nor faulted.
  s.operate = [&] {
    std::atomic<bool> done_settled{false};
    WorkerThread w(site->path, ep, [&](event::WorkerTiming& t) {
      t.pause = [&, inner = t.pause](std::chrono::milliseconds d) {
        if (testing_support::power_is_lost()) return false;
        {
          testing_support::Observing look;
          if (settled(*site, *machine, ep)) {
            done_settled = true;
            return false;
          }
        }
        return inner(d);
      };
    });
    (void)eventually([&] { return w.done(); }, 30s);
    w.stop();
    return done_settled.load();
  };
  s.close_all = [&] { site->db = db::Db{}; };
  s.check = [&](bool, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(testing_support::integrity_of(site->path), "ok");
    site->db = must_open(site->path);
    // The service starting again: its repair of what the last run left, then collection.
    (void)event::apply_hold_and_recover(schema::connector(site->path));
    workers::RunningSet running;
    event::supervise_once(schema::connector(site->path), running, [](const std::string&) {});
    {
      WorkerThread w(site->path, ep);
      EXPECT_TRUE(eventually([&] { return settled(*site, *machine, ep); }, 20s))
          << "collection did not settle: holds "
          << site->text("SELECT group_concat(device||' '||reason,'; ') FROM queue_holds")
          << "; advances "
          << site->text("SELECT group_concat(state||' '||COALESCE(reason,''),'; ') FROM queue_advances WHERE state "
                        "NOT IN ('confirmed','abandoned')")
          << "; on the machine " << queue_length(*machine, 2);
    }
    expect_exactly_once(*site, *machine, ep);
  };
  testing_support::sweep_write_faults(s);
}

// The write that records the card machine's answer to a removal fails: the removal's result is
// then as unknown as after a restart, and collection settles it by itself, with no hold left for
// a person and every event stored once.
TEST(CollectionWriteFaults, AnAnswerToARemovalThatCannotBeRecordedIsSettledWithoutAPerson) {
  for (const auto fault : {testing_support::WriteFault::io_error, testing_support::WriteFault::disk_full}) {
    SCOPED_TRACE(testing_support::write_fault_name(fault));
    sim::Simulator machine(options_on(Line::Tcp, {{2, sim::Series::E}}));
    Site site;
    const std::string ep = machine.tcp_endpoint();
    site.add_device(ep, 2, "E");
    for (int i = 0; i < 3; ++i) machine.queue_event(2, sim::make_event(nth_event(i)));
    testing_support::FaultingFiles files;
    std::atomic<bool> armed{false};
    event::set_crash_hook_for_tests([&](std::string_view at) {
      if (at == "advance.removal_exchanged" && !armed.exchange(true)) files.fault_next(fault);
    });
    {
      WorkerThread w(site.path, ep);
      EXPECT_TRUE(eventually([&] { return files.fired() && settled(site, machine, ep); }, 20s))
          << "holds " << site.text("SELECT group_concat(device||' '||reason,'; ') FROM queue_holds");
    }
    event::set_crash_hook_for_tests({});
    EXPECT_TRUE(files.fired());
    expect_exactly_once(site, machine, ep);
  }
}

}  // namespace
