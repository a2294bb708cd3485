// Fault injection against the simulator and its ledger: whatever happens to the line, the card
// machine or the process, once the faults stop every queue drains, every queued event is stored
// exactly once, no removal is sent twice or without its journal entry, and each machine has at
// most one open session and one unresolved advance. Holds that only a person may lift are lifted
// the way a person would, after a while.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "event/collection_fixture.h"
#include "event/holds.h"
#include "event/collection_status.h"
#include "schema/open.h"
#include "support/answer_text.h"

namespace {

using namespace collection_test;

// A card machine site with its simulator, watched at every removal.
struct Scenario {
  std::optional<Site> own;
  Site& site;
  RemovalWatch watch{site.path};
  std::unique_ptr<sim::Simulator> s;
  std::string ep;
  std::vector<int> nodes;

  // On a site of its own, or on a shared one (each scenario has an endpoint of its own).
  explicit Scenario(std::initializer_list<std::pair<int, sim::Series>> machines, int events_each = 3,
                    Site* shared = nullptr, Line line = Line::Tcp)
      : own(shared ? std::nullopt : std::make_optional<Site>()), site(shared ? *shared : *own) {
    auto options = options_on(line, machines);
    watch.attach(options);
    // On a shared site the endpoint must be new: a port that an earlier scenario's simulator had
    // may come round again once it is free, so a taken one is kept busy and another one tried.
    std::vector<std::unique_ptr<sim::Simulator>> taken;
    for (;;) {
      s = std::make_unique<sim::Simulator>(options);
      ep = endpoint_on(line, *s);
      if (site.count("SELECT COUNT(*) FROM configured_devices WHERE address=?1", ep) == 0) break;
      taken.push_back(std::move(s));
    }
    watch.set_endpoint(ep);
    int i = 0;
    for (const auto& [node, series] : machines) {
      site.add_device(ep, node, series == sim::Series::H ? "H" : "E");
      nodes.push_back(node);
    }
    for (int k = 0; k < events_each; ++k) {
      for (int node : nodes) queue(node, i++);
    }
  }
  void queue(int node, int i) { s->queue_event(static_cast<std::uint8_t>(node), sim::make_event(nth_event(i))); }

  bool settled() {
    for (int n : nodes) {
      if (queue_length(*s, static_cast<std::uint8_t>(n)) != 0) return false;
    }
    const std::string mine = ep + "@%";
    return site.count("SELECT COUNT(*) FROM queue_holds WHERE device LIKE ?1", mine) == 0 &&
           site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state IN "
                      "('prepared','inflight','acknowledged','uncertain')",
                      mine) == 0;
  }

  // Runs collection until everything is settled; a hold unchanged for `patience` is resolved as
  // a person would. The number of such resolutions.
  int drain(std::chrono::milliseconds patience = 60ms, std::chrono::milliseconds within = 20s,
            std::function<void(event::WorkerTiming&)> tweak = {}) {
    int resolutions = 0;
    WorkerThread w(site.path, ep, std::move(tweak));
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
    const auto until = std::chrono::steady_clock::now() + within;
    while (!settled()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "not settled: " << dump();
        break;
      }
      auto holds = site.db.query_rows("SELECT device,reason||held_at FROM queue_holds WHERE device LIKE ?1", ep + "@%");
      const auto now = std::chrono::steady_clock::now();
      for (const auto& h : holds.value_or(std::vector<db::Row>{})) {
        auto it = seen.find(h[0].s);
        if (it == seen.end() || it->second.first != h[1].s) {
          seen[h[0].s] = {h[1].s, now};
        } else if (now - it->second.second > patience && event::resolve_queue_hold(site.db, h[0].s)) {
          ++resolutions;
          seen.erase(h[0].s);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return resolutions;
  }

  std::string dump() {
    std::string out;
    for (const char* q : {"SELECT group_concat(device||' '||reason,'; ') FROM queue_holds",
                          "SELECT group_concat(device||' '||state||' '||reason||' session '||session_id,'; ') FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')",
                          "SELECT group_concat(device||' '||state||' session '||id,'; ') FROM queue_sessions WHERE state<>'closed'"}) {
      out += site.text(q) + " | ";
    }
    for (int n : nodes) out += std::to_string(n) + ":" + std::to_string(queue_length(*s, static_cast<std::uint8_t>(n))) + " ";
    return out;
  }

  void check() {
    expect_exactly_once(site, *s, ep);
    EXPECT_EQ(watch.violations(), 0) << "a removal without its journal entry, or sent twice";
  }

  // A "killed" process comes back: start-up repair and receipt re-parsing on fresh connections.
  void restart_process() {
    event::apply_hold_and_recover(schema::connector(site.path));
    workers::RunningSet running;
    event::supervise_once(schema::connector(site.path), running, [](const std::string&) {});
  }

  // Faults for exactly the request with this number.
  void fault_at(std::uint64_t k, sim::Faults f) {
    s->set_fault_plan([k, f](const protocol::DeviceFrame&, std::uint64_t i) -> std::optional<sim::Faults> {
      if (i == k) return f;
      return std::nullopt;
    });
  }
  // Faults for the nth request, counted from 1, of those `is_kind` picks, for each n in `at`.
  void fault_nth(std::function<bool(const protocol::DeviceFrame&)> is_kind, std::vector<int> at, sim::Faults f) {
    s->set_fault_plan([is_kind, at, f, seen = 0](const protocol::DeviceFrame& r, std::uint64_t) mutable
                      -> std::optional<sim::Faults> {
      if (!is_kind(r) || std::find(at.begin(), at.end(), ++seen) == at.end()) return std::nullopt;
      return f;
    });
  }
  static bool is_removal(const protocol::DeviceFrame& r) { return r.code() == 0x37; }
  static bool is_head_read(const protocol::DeviceFrame& r) { return r.code() == 0x25 && r.data.empty(); }

  std::size_t requests() {
    std::size_t n = 0;
    for (const auto& e : s->ledger()) n += e.kind == sim::LedgerEntry::Kind::FrameIn;
    return n;
  }
};

TEST(CollectionFaults, ProcessKilledAtEveryStepOfTheRemoval) {
  struct Case {
    const char* point;
    int persons;  // resolutions a person must make afterwards
  } cases[] = {
      {"receipt.stored", 0},           {"receipt.parse_before_commit", 0}, {"worker.receipt_stored", 0},
      {"worker.prepared", 0},          {"advance.inflight_committed", 0},  {"advance.removal_exchanged", 0},
      {"advance.acknowledged", 0},     {"reconcile.confirm_before_commit", 0},
  };
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    Scenario sc({{2, sim::Series::E}}, 3, &site);
    {
      CrashAt crash(c.point, 2);
      WorkerThread w(sc.site.path, sc.ep);
      ASSERT_TRUE(eventually([&] { return w.done(); }));
      EXPECT_EQ(w.crashed_at(), c.point);
    }
    sc.restart_process();
    // Without a person to come the collector's own pauses and looks have all the time they need.
    EXPECT_EQ(sc.drain(c.persons ? 60ms : std::chrono::hours(1), 30s), c.persons);
    sc.check();
  }
}

TEST(CollectionFaults, LinkDroppedAtEveryExchange) {
  std::size_t total = 0;
  {
    Scenario baseline({{2, sim::Series::E}}, 2);
    EXPECT_EQ(baseline.drain(), 0);
    total = baseline.requests();
  }
  ASSERT_GT(total, 10u);
  Site site;
  for (std::uint64_t k = 0; k < total; ++k) {
    for (sim::Faults f : {sim::Faults{.drop_after_request = true}, sim::Faults{.lose_reply = true}}) {
      SCOPED_TRACE("request " + std::to_string(k) + (f.lose_reply ? " reply lost" : " request lost"));
      Scenario sc({{2, sim::Series::E}}, 2, &site);
      sc.fault_at(k, f);
      sc.drain();
      sc.check();
    }
  }
}

TEST(CollectionFaults, SpoiltRepliesAtTheReadsAndTheRemoval) {
  // Request 0 checks the model, 1-3 open the session and observe the first head, 4-6 are the
  // preflight, 7 the removal and 8-10 the read-back.
  const std::uint64_t at[] = {2, 5, 7, 9};
  const sim::Faults kinds[] = {{.corrupt_checksum = true}, {.duplicate_reply = true}, {.nack = true},
                               {.reply_as_node = 7},       {.restart = true},         {.delay = 40ms}};
  Site site;
  for (std::uint64_t k : at) {
    for (const auto& f : kinds) {
      SCOPED_TRACE("request " + std::to_string(k));
      Scenario sc({{2, sim::Series::E}}, 2, &site);
      sc.fault_at(k, f);
      sc.drain();
      sc.check();
    }
  }
}

// The faults a line has every day, each on a read just before a removal: nothing has left the
// PC, so the read is simply taken again; no hold, no pause, no new session, no person.
struct BeforeRemoval {
  const char* name;
  sim::Faults faults;
};

void expect_read_again(const BeforeRemoval& kind) {
  // 0 checks the model, 1-3 open the session and are the first look, 4-6 are the status, head and
  // status reads just before the first removal, 7 is that removal.
  Site site;
  for (std::uint64_t k : {4u, 5u, 6u}) {
    SCOPED_TRACE(std::string(kind.name) + " at request " + std::to_string(k));
    Scenario sc({{2, sim::Series::E}}, 2, &site);
    if (kind.faults.drop_before_request) {
      // One connection per exchange, numbered from 1.
      sc.s->set_connection_plan([k, f = kind.faults](std::uint64_t link) -> std::optional<sim::Faults> {
        if (link == k + 1) return f;
        return std::nullopt;
      });
    } else {
      sc.fault_at(k, kind.faults);
    }
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    sc.check();
    const std::string mine = sc.ep + "@%";
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state<>'confirmed'", mine), 0);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_sessions WHERE device LIKE ?1", mine), 1) << "never broken off";
    EXPECT_EQ(sim::requests_of(sc.s->ledger(), 0x37).size(), 2u) << "one removal per event";
  }
}

TEST(CollectionFaults, SpoiltDroppedOrLateReadsBeforeARemovalAreReadAgain) {
  for (const auto& kind : {BeforeRemoval{"spoilt checksum", {.corrupt_checksum = true}},
                           BeforeRemoval{"request dropped before it is read", {.drop_before_request = true}},
                           BeforeRemoval{"reply refused", {.nack = true}},
                           BeforeRemoval{"reply 1.5 s late", {.delay = 1500ms}}}) {
    expect_read_again(kind);
  }
}

TEST(CollectionFaults, UnansweredReadsBeforeARemovalAreReadAgain) {
  for (const auto& kind : {BeforeRemoval{"no answer", {.silent = true}},
                           BeforeRemoval{"reply past the time-out", {.delay = 3500ms}}}) {
    expect_read_again(kind);
  }
}

// Holds that only a person may lift stay, with nothing lost, however long the worker runs.
TEST(CollectionFaults, AnotherProgramTakingEventsWaitsForAPerson) {
  struct Case {
    const char* name;
    sim::Series series;
    const char* reason;
    std::function<void(Scenario&)> arrange;
    std::size_t left_on_machine;  // while held
  } cases[] = {
      {"the stored event taken before its removal", sim::Series::E, "queue_changed_elsewhere",
       [](Scenario& sc) {
         // Between storing the head and the read before its removal, another program takes it.
         event::set_crash_hook_for_tests([&sc, done = std::make_shared<std::atomic<bool>>(false)](std::string_view at) {
           if (at == "worker.prepared" && !done->exchange(true)) sc.s->remove_oldest_as_other_program(2);
         });
       },
       2},
      {"the stored event taken before its removal", sim::Series::H, "queue_changed_elsewhere",
       [](Scenario& sc) {
         event::set_crash_hook_for_tests([&sc, done = std::make_shared<std::atomic<bool>>(false)](std::string_view at) {
           if (at == "worker.prepared" && !done->exchange(true)) sc.s->remove_oldest_as_other_program(2);
         });
       },
       2},
      {"the stored event taken, then the machine restarts", sim::Series::E, "queue_changed_elsewhere",
       [](Scenario& sc) {
         // The counters start again, but the event the journal was about to remove is gone.
         event::set_crash_hook_for_tests([&sc, hits = std::make_shared<std::atomic<int>>(0)](std::string_view at) {
           if (at != "worker.prepared" || ++*hits != 2) return;
           sc.s->remove_oldest_as_other_program(2);
           sc.s->restart_machine(2, {.reset_counters = true});
         });
       },
       1},
      {"a reply lost while another program takes the next event", sim::Series::E, "send_result_unknown",
       [](Scenario& sc) {
         // The first removal is carried out but its reply never comes back, and meanwhile another
         // program takes the next event: the queue moved by two, which no look can settle.
         sc.s->set_fault_plan([removals = 0](const protocol::DeviceFrame& r, std::uint64_t) mutable
                              -> std::optional<sim::Faults> {
           if (r.code() == 0x37 && removals++ == 0) return sim::Faults{.lose_reply = true};
           return std::nullopt;
         });
         event::set_crash_hook_for_tests([&sc, done = std::make_shared<std::atomic<bool>>(false)](std::string_view at) {
           if (at == "advance.removal_exchanged" && !done->exchange(true)) sc.s->remove_oldest_as_other_program(2);
         });
       },
       1},
  };
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.series == sim::Series::H ? ", H" : ", E"));
    Scenario sc({{2, c.series}}, 3, &site);
    c.arrange(sc);
    {
      WorkerThread w(sc.site.path, sc.ep);
      ASSERT_TRUE(eventually([&] { return sc.site.count("SELECT COUNT(*) FROM queue_holds WHERE device LIKE ?1", sc.ep + "@%") == 1; }));
      // Long past the pauses after which the worker lifts a hold by itself, and past its last look.
      const auto held_at = std::chrono::steady_clock::now();
      const auto passes = w.pauses().size();
      ASSERT_TRUE(eventually(
          [&] { return w.pauses().size() >= passes + 5 && std::chrono::steady_clock::now() - held_at > 4s; }));
      EXPECT_EQ(sc.site.text("SELECT reason FROM queue_holds WHERE device LIKE ?1", sc.ep + "@%"), c.reason);
      EXPECT_EQ(queue_length(*sc.s, 2), c.left_on_machine);
      EXPECT_LE(sim::requests_of(sc.s->ledger(), 0x37).size(), 1u) << "nothing removed while held";
    }
    event::set_crash_hook_for_tests({});
    sc.s->set_fault_plan({});
    EXPECT_EQ(sc.drain(), 1) << "a person resolves it";
    sc.check();
  }
}

// A card machine restarts by itself (a power cut) while collection runs, before anything of a
// removal is sent: its queue is kept, and its counters start again or its last removal is undone.
// Read-only evidence proves the machine's own restart, so the collector settles its hold at the next
// visit and goes on: no person, nothing lost, the event put back stored once and removed again.
TEST(CollectionFaults, AMachineThatRestartsByItselfGoesOnWithoutAPerson) {
  constexpr sim::MachineRestart kCounters{.reset_counters = true};
  constexpr sim::MachineRestart kPutBack{.put_back_last_removed = true};
  constexpr sim::MachineRestart kBoth{.reset_counters = true, .put_back_last_removed = true};
  struct Case {
    const char* name;
    sim::Series series;
    sim::MachineRestart how;
    const char* at;  // the machine restarts at the second pass of this point
    int unsent;      // removals journaled but not sent when the restart was found
  } cases[] = {
      {"counters start again between removals", sim::Series::E, kCounters, "reconcile.confirm_before_commit", 1},
      {"counters start again before a removal is sent", sim::Series::E, kCounters, "worker.prepared", 1},
      {"last removal undone between removals", sim::Series::E, kPutBack, "reconcile.confirm_before_commit", 1},
      {"last removal undone and counters start again", sim::Series::E, kBoth, "reconcile.confirm_before_commit", 1},
      {"last removal undone between removals", sim::Series::H, kPutBack, "reconcile.confirm_before_commit", 1},
      {"last removal undone before a removal is sent", sim::Series::H, kPutBack, "worker.prepared", 1},
  };
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.series == sim::Series::H ? ", H" : ", E"));
    Scenario sc({{2, c.series}}, 4, &site);
    event::set_crash_hook_for_tests([&sc, c, hits = std::make_shared<std::atomic<int>>(0)](std::string_view at) {
      if (at == c.at && ++*hits == 2) sc.s->restart_machine(2, c.how);
    });
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    event::set_crash_hook_for_tests({});
    sc.check();
    EXPECT_EQ(sc.s->restarts(), 1);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state='abandoned' "
                            "AND reason='machine_restarted_before_send' AND send_started=0",
                            sc.ep + "@%"),
              c.unsent);
    if (c.how.put_back_last_removed) {
      // The event put back was removed twice and read twice: stored once.
      EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state='confirmed'", sc.ep + "@%"), 5);
      EXPECT_EQ(sc.site.count("SELECT MAX(seen_count) FROM event_receipts WHERE source_device LIKE ?1", sc.ep + "@%"), 2);
    }
  }
}

// A card machine restarts by itself (a power cut) while a removal is on the line: the removal is
// carried out or not, its counters are kept or start again, its last removal is put back or not.
// Its reply never comes, and each way the machine's own status (E) or its oldest event (H) shows
// whether the event left it: the collector settles the doubt at a later look and goes on, no
// person, nothing lost, nothing stored twice.
TEST(CollectionFaults, AMachineThatRestartsDuringARemovalIsSettledByWhatItShows) {
  struct Case {
    sim::Series series;
    bool executed, reset, put_back;
  } cases[] = {
      {sim::Series::E, false, false, false}, {sim::Series::E, false, false, true}, {sim::Series::E, false, true, false},
      {sim::Series::E, false, true, true},   {sim::Series::E, true, false, false}, {sim::Series::E, true, false, true},
      {sim::Series::E, true, true, false},   {sim::Series::E, true, true, true},   {sim::Series::H, false, false, false},
      {sim::Series::H, false, false, true},  {sim::Series::H, true, false, false}, {sim::Series::H, true, false, true},
  };
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, removal {}, counters {}, last removal {}", c.series == sim::Series::H ? "H" : "E",
                             c.executed ? "executed" : "not executed", c.reset ? "reset" : "kept",
                             c.put_back ? "put back" : "kept off"));
    Scenario sc({{2, c.series}}, 4, &site);
    // The second removal: the first has left a last removal to put back.
    sc.fault_nth(Scenario::is_removal, {2},
                 sim::Faults{.restart = !c.executed, .restart_after_request = c.executed,
                             .restart_as = {.reset_counters = c.reset, .put_back_last_removed = c.put_back}});
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    sc.check();
    EXPECT_EQ(sc.s->restarts(), 1);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM access_events WHERE source_device LIKE ?1", sc.ep + "@%"), 4);
    // The look decided the doubt: the event left the machine unless the removal was not carried
    // out or was undone.
    const bool removed = c.executed && !c.put_back;
    EXPECT_EQ(sc.site.text("SELECT group_concat(state||' '||reason,'; ') FROM queue_advances WHERE device LIKE ?1 "
                           "AND reason LIKE '%send_result_unknown'",
                           sc.ep + "@%"),
              removed ? "confirmed removal_proven:send_result_unknown" : "abandoned not_removed_proven:send_result_unknown");
  }
}

// A machine idle with an empty queue restarts by itself, its counters starting again, and takes
// new events: the first of them stands at a position that does not follow the last removal, which
// the counters prove to be the machine's own restart. No person is needed.
TEST(CollectionFaults, AnIdleEMachineThatRestartsTakesNewEventsWithoutAPerson) {
  Scenario sc({{2, sim::Series::E}}, 2);
  EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0);
  sc.s->restart_machine(2, {.reset_counters = true});
  sc.queue(2, 50);
  sc.queue(2, 51);
  EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
  sc.check();
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM access_events"), 4);
  EXPECT_EQ(sc.site.text("SELECT group_concat(position,',') FROM (SELECT position FROM queue_advances "
                         "WHERE state='confirmed' ORDER BY id)"),
            "0,1,0,1");
}

// A removal whose reply is lost or spoilt, or whose read-back fails, on E and H machines over TCP
// and serial lines: the worker settles it by looking at the queue, and no person is needed.
void expect_doubts_settle_by_themselves(sim::Series series) {
  struct Case {
    const char* name;
    sim::Faults f;
    bool at_read_back;  // the first read after the removal, rather than the removal
    int doubts;  // removals whose doubt a look at the queue settled
  } cases[] = {
      {"reply lost after the removal", {.lose_reply = true}, false, 1},
      {"request lost before the removal", {.drop_after_request = true}, false, 1},
      {"reply from another node", {.reply_as_node = 7}, false, 1},
      {"removal refused", {.nack = true}, false, 1},
      {"spoilt checksum", {.corrupt_checksum = true}, false, 1},
      // One read cut after the removal is read again: no doubt arises.
      {"read-back cut", {.drop_after_request = true}, true, 0},
  };
  Site site;
  for (auto line : {Line::Tcp, Line::Serial}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (line == Line::Serial ? ", serial" : ", TCP"));
      Scenario sc({{2, series}}, 2, &site, line);
      sc.s->set_fault_plan([c, removed = false, done = false](const protocol::DeviceFrame& r, std::uint64_t) mutable
                           -> std::optional<sim::Faults> {
        const bool removal = r.code() == 0x37;
        if (done || (c.at_read_back ? !(removed && r.code() == 0x25) : !removal)) {
          removed = removed || removal;
          return std::nullopt;
        }
        done = true;
        return c.f;
      });
      EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
      sc.check();
      EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND "
                              "(reason LIKE 'removal_proven:%' OR reason LIKE 'not_removed_proven:%')",
                              sc.ep + "@%"),
                c.doubts);
    }
  }
}

TEST(CollectionFaults, ARemovalInDoubtOnAnEMachineSettlesByItself) { expect_doubts_settle_by_themselves(sim::Series::E); }

TEST(CollectionFaults, ARemovalInDoubtOnAnHMachineSettlesByItself) { expect_doubts_settle_by_themselves(sim::Series::H); }

// An E machine's out counter wraps from 16,777,215 to 0 with a removal: one step modulo 2^24 is
// one event removed, whether the read-back comes right after the removal or after a lost reply.
TEST(CollectionFaults, TheOutCounterOfAnEMachineWrapsWithoutAPerson) {
  struct Case {
    const char* name;
    std::optional<sim::Faults> first_removal;
  } cases[] = {{"clean line", std::nullopt}, {"the reply to the removal at the wrap lost", sim::Faults{.lose_reply = true}}};
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc({{2, sim::Series::E}}, 3, &site);
    sc.s->with_node(2, [](sim::NodeState& n) { n.out_ptr = 0xFFFFFF; });
    if (c.first_removal) sc.fault_nth(Scenario::is_removal, {1}, *c.first_removal);
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    sc.check();
    EXPECT_EQ(sc.site.text("SELECT group_concat(position,',') FROM (SELECT position FROM queue_advances "
                           "WHERE device LIKE ?1 AND state='confirmed' ORDER BY id)",
                           sc.ep + "@%"),
              "16777215,0,1");
  }
}

// One refused status reply when a session opens is a line fault, not a machine of another model.
TEST(CollectionFaults, ARefusedStatusReplyIsNoModelMismatch) {
  Scenario sc({{2, sim::Series::E}}, 2);
  sc.fault_at(0, {.nack = true});
  EXPECT_EQ(sc.drain(), 0) << "no person";
  sc.check();
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'"), 2);
}

// A head read wrong once, its checks passing, and right afterwards: the wrong event never stays,
// and no person is needed. On an E machine the wrong read is the one stored: the read before the
// removal contradicts it while the queue stays unmoved, so it is withdrawn and the true event
// read again. On an H machine the two reads of one look disagree, and the look is taken again.
TEST(CollectionFaults, AHeadReadWrongOnceLeavesNoPhantomEvent) {
  sim::SimEvent phantom = nth_event(900);
  phantom.year = 22;  // two years back
  struct Case {
    sim::Series series;
    int wrong_head;  // which read of the oldest event, counted from 1
  } cases[] = {{sim::Series::E, 1}, {sim::Series::H, 2}};
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series == sim::Series::E ? "E" : "H");
    Scenario sc({{2, c.series}}, 2, &site);
    const Bytes wrong = event_frame(2, phantom);
    sc.fault_nth(Scenario::is_head_read, {c.wrong_head}, {.raw_reply = wrong});
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    sc.check();
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM access_events WHERE card_tag=?1", static_cast<long long>(phantom.card)), 0);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM event_receipts WHERE raw_frame=?1", event::blob_of(wrong)), 0);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM punches WHERE date LIKE '2022-%'"), 0);
  }
}

// The oldest event read wrong just before its removal (both agreeing reads of an H machine),
// while the queue stays as it was: nothing was sent, another look finds the stored event still
// oldest, and the collector lifts its own hold as for any failed read; no person is needed.
TEST(CollectionFaults, AHeadReadWrongJustBeforeTheRemovalSettlesByItself) {
  sim::SimEvent phantom = nth_event(900);
  phantom.year = 22;
  struct Case {
    sim::Series series;
    std::vector<int> wrong_heads;  // which reads of the oldest event, counted from 1
  } cases[] = {{sim::Series::E, {2}}, {sim::Series::H, {3, 4}}};
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series == sim::Series::E ? "E" : "H");
    Scenario sc({{2, c.series}}, 2, &site);
    const Bytes wrong = event_frame(2, phantom);
    sc.fault_nth(Scenario::is_head_read, c.wrong_heads, {.raw_reply = wrong});
    EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
    sc.check();
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND state='abandoned' "
                            "AND reason='preflight_read_failed_before_send' AND send_started=0",
                            sc.ep + "@%"),
              1);
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM access_events WHERE card_tag=?1", static_cast<long long>(phantom.card)), 0);
  }
}

// An E machine that refuses the read of its oldest event: the refusal is no event. Stored as one,
// it would hold the machine for a person once the next read shows the true event, or, refused
// again just before sending, have the true event removed without ever being stored.
TEST(CollectionFaults, ARefusedReadOfTheOldestEventIsNoEvent) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> refused;  // 5 reads the head to store, 8 the head before the removal
  } cases[] = {{"the read to store", {5}}, {"the read to store and the one before the removal", {5, 8}}};
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario sc({{2, sim::Series::E}}, 2, &site);
    sc.s->set_fault_plan([at = c.refused](const protocol::DeviceFrame&, std::uint64_t i) -> std::optional<sim::Faults> {
      if (std::find(at.begin(), at.end(), i) != at.end()) return sim::Faults{.nack = true};
      return std::nullopt;
    });
    EXPECT_EQ(sc.drain(2s, 30s), 0) << "no person";
    sc.check();
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device LIKE ?1 AND reason LIKE '%not_event%'",
                            sc.ep + "@%"),
              0);
  }
}

// A reply under another node's number once, on the read that is stored, is a spoilt read: the next
// look finds the queue unmoved under the true event, so it is withdrawn and no person is needed.
TEST(CollectionFaults, AReplyFromTheWrongNodeOnceIsWithdrawn) {
  Scenario sc({{2, sim::Series::E}}, 2);
  sc.fault_at(2, {.reply_as_node = 7});  // the first read of the oldest event
  EXPECT_EQ(sc.drain(std::chrono::hours(1), 30s), 0) << "no person";
  sc.check();
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM event_receipts WHERE detail='source_mismatch'"), 0);
}

// A machine that keeps reporting its oldest event under another node's number holds that event
// for a person, with its receipt kept as evidence, and never removes it by itself.
TEST(CollectionFaults, AnEventFromTheWrongNodeIsKeptAsEvidenceAndNeverRemovedByItself) {
  Scenario sc({{2, sim::Series::E}}, 2);
  sc.s->set_fault_plan([](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
    if (r.code() == 0x25 && r.data.empty()) return sim::Faults{.reply_as_node = 7};
    return std::nullopt;
  });
  {
    WorkerThread w(sc.site.path, sc.ep);
    ASSERT_TRUE(eventually([&] { return sc.site.count("SELECT COUNT(*) FROM queue_holds") == 1; }));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(sc.site.text("SELECT reason FROM queue_holds"), "receipt_kept_for_person");
  EXPECT_EQ(queue_length(*sc.s, 2), 2u) << "nothing removed";
  EXPECT_TRUE(sim::requests_of(sc.s->ledger(), 0x37).empty());
  // Resuming is refused while the machine still reports the record: it would stop at it again.
  auto refused = event::resolve_queue_hold(sc.site.db, sc.ep + "@2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, event::kSetAsideFirstText);
  EXPECT_EQ(sc.site.text("SELECT reason FROM queue_holds"), "receipt_kept_for_person");
  // Once it reports its true oldest event, the record is in nobody's way and resuming goes on.
  sc.s->set_fault_plan({});
  EXPECT_EQ(sc.drain(), 1);
  sc.check();
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM event_receipts WHERE state='rejected' AND detail='source_mismatch'"), 1)
      << "the odd frame stays as evidence";
}

// A machine that answers every read of its oldest event with the same five garbage bytes: it
// answers, so it is no outage, and nothing can be taken past it; the machine is held for a person
// with a hold that says so, visible in the collection status, and nothing is removed. Once it
// answers properly again, the person's resolution lets collection go on.
TEST(CollectionFaults, AnOldestEventThatCannotBeReadIsHeldForAPerson) {
  const Bytes garbage{0x7E, 0x03, 0x00, 0x5A, 0xA5};
  Site site;
  for (const auto series : {sim::Series::E, sim::Series::H}) {
    SCOPED_TRACE(series == sim::Series::E ? "E" : "H");
    Scenario sc({{2, series}}, 2, &site);
    sc.s->set_fault_plan([garbage](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
      if (r.code() == 0x25 && r.data.empty()) return sim::Faults{.raw_reply = garbage};
      return std::nullopt;
    });
    const std::string key = sc.ep + "@2";
    {
      WorkerThread w(sc.site.path, sc.ep);
      ASSERT_TRUE(eventually([&] { return sc.site.count("SELECT COUNT(*) FROM queue_holds WHERE device=?1", key) == 1; }));
    }
    EXPECT_EQ(sc.site.text("SELECT reason FROM queue_holds WHERE device=?1", key), "head_reply_unreadable");
    auto status = testing_support::answer_text(event::collection_status(sc.site.db));
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"({"device":")" + key + R"(","reason":"head_reply_unreadable")"), std::string::npos) << *status;
    EXPECT_EQ(event::hold_reason_text("head_reply_unreadable"),
              "卡機回覆的最舊事件多次讀取都無法辨識，沒有移除任何事件；請檢查卡機後再按「恢復收取」");
    EXPECT_TRUE(sim::requests_of(sc.s->ledger(), 0x37).empty()) << "nothing removed";
    EXPECT_EQ(sc.site.text("SELECT state FROM event_transport_health WHERE source_device=?1", key), "response")
        << "the machine answers: no outage";
    sc.s->set_fault_plan({});
    EXPECT_EQ(sc.drain(), 1);
    sc.check();
  }
}

TEST(CollectionFaults, LongOutageBacksOffAndDrainsAfterwards) {
  Scenario sc({{2, sim::Series::E}, {3, sim::Series::E}}, 4);
  // The line goes dead right after a proven removal, in the middle of the drain.
  std::atomic<bool> dead{false};
  event::set_crash_hook_for_tests([&](std::string_view at) {
    if (at == "reconcile.confirm_before_commit" && !dead.exchange(true)) sc.s->set_faults({.reset_connection = true});
  });
  {
    WorkerThread w(sc.site.path, sc.ep);
    EXPECT_TRUE(eventually([&] {
      auto p = w.pauses();
      return std::find(p.begin(), p.end(), std::chrono::milliseconds(12000)) != p.end();
    })) << "the pause grows while nothing answers";
    EXPECT_EQ(sc.site.text("SELECT group_concat(state) FROM event_transport_health"), "transport_error,transport_error");
  }
  event::set_crash_hook_for_tests({});
  sc.s->clear_faults();
  EXPECT_EQ(sc.drain(), 0);
  sc.check();
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM device_link_log WHERE state='offline'"), 2);
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM device_link_log WHERE state='online'"), 2);
}

TEST(CollectionFaults, ASecondProgramReadingTheQueueBetweenRemovals) {
  Scenario sc({{2, sim::Series::E}}, 4);
  // After our first removal is proven, another program takes the next event.
  std::atomic<bool> taken{false};
  event::set_crash_hook_for_tests([&](std::string_view at) {
    if (at == "reconcile.confirm_before_commit" && !taken.exchange(true)) sc.s->remove_oldest_as_other_program(2);
  });
  EXPECT_EQ(sc.drain(), 1) << "the gap in the queue positions waits for a person";
  event::set_crash_hook_for_tests({});
  sc.check();
  // The read that proved our removal saw the next event before the other program took it: that
  // event was on the machine and is stored, once.
  EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM access_events"), 4);
}

TEST(CollectionFaults, ASecondProgramRemovingAtTheSameMomentIsDetected) {
  Scenario sc({{2, sim::Series::E}}, 3);
  // The other program's removal lands together with ours: the queue moves by two.
  sc.s->set_handler(0x37, [n = 0](sim::HandlerContext& c, const protocol::DeviceFrame& req) mutable -> std::optional<Bytes> {
    if (n++ == 0 && c.node.events.size() > 1) {
      c.node.events.pop_front();
      c.node.out_ptr += 1;
    }
    return sim::default_handlers()[0x37](c, req);
  });
  WorkerThread w(sc.site.path, sc.ep);
  ASSERT_TRUE(eventually([&] { return sc.site.count("SELECT COUNT(*) FROM queue_holds") == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sc.site.text("SELECT reason FROM queue_holds"), "advance_not_proven");
  EXPECT_EQ(sim::requests_of(sc.s->ledger(), 0x37).size(), 1u) << "nothing more is removed while held";
  EXPECT_EQ(sc.site.text("SELECT state FROM queue_sessions"), "blocked");
}

// Another writer keeps the database locked for a while, far longer than the collector's busy
// wait, at each step of a removal: the collector waits for the lock, so no hold appears, the
// session is never broken off and no person is needed.
TEST(CollectionFaults, AnotherWriterHoldingTheLockAtEachStepIsWaitedOut) {
  const char* points[] = {"worker.receipt_stored", "worker.prepared", "advance.inflight_committed",
                          "advance.removal_exchanged", "advance.acknowledged"};
  Site site;
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Scenario sc({{2, sim::Series::E}}, 3, &site);
    auto locker = must_open(sc.site.path);
    std::atomic<bool> claimed{false}, released{false};
    std::thread release;
    event::set_crash_hook_for_tests([&](std::string_view at) {
      if (at != point || claimed.exchange(true)) return;
      (void)locker.exec("BEGIN IMMEDIATE");
      release = std::thread([&] {
        std::this_thread::sleep_for(700ms);
        (void)locker.exec("ROLLBACK");
        released = true;
      });
    });
    ::testing::internal::CaptureStderr();
    const int persons = sc.drain(std::chrono::hours(1), 30s, [](event::WorkerTiming& t) { t.busy_timeout_ms = 50; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    event::set_crash_hook_for_tests({});
    ASSERT_TRUE(claimed.load());
    release.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(persons, 0);
    EXPECT_EQ(err.find("database is locked"), std::string::npos) << err;
    const std::string key = sc.ep + "@2";
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_sessions WHERE device=?1", key), 1) << "never broken off";
    EXPECT_EQ(sc.site.count("SELECT COUNT(*) FROM queue_advances WHERE device=?1 AND state<>'confirmed'", key), 0);
    sc.check();
  }
}

// Past the collector's patience the lock still stops a removal: held, and lifted as the hold says.
TEST(CollectionFaults, DatabaseLockedLongerThanTheBusyWaitAtEachStep) {
  const char* points[] = {"worker.receipt_stored", "worker.prepared", "advance.inflight_committed",
                          "advance.acknowledged"};
  Site site;
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Scenario sc({{2, sim::Series::E}}, 3, &site);
    auto locker = must_open(sc.site.path);
    std::atomic<bool> claimed{false}, locked{false};
    std::thread release;
    event::set_crash_hook_for_tests([&](std::string_view at) {
      if (at != point || claimed.exchange(true)) return;
      (void)locker.exec("BEGIN IMMEDIATE");
      release = std::thread([&] {
        std::this_thread::sleep_for(250ms);
        (void)locker.exec("ROLLBACK");
      });
      // Only now may the test join the releasing thread.
      locked.store(true);
    });
    {
      WorkerThread w(sc.site.path, sc.ep, [](event::WorkerTiming& t) {
        t.busy_timeout_ms = 100;
        t.lock_patience = 0ms;
      });
      ASSERT_TRUE(eventually([&] { return locked.load(); }));
      release.join();
    }
    event::set_crash_hook_for_tests({});
    sc.drain();
    sc.check();
  }
}

TEST(CollectionFaults, SeededRandomSoak) {
  unsigned seed = 20260305;
  if (const char* s = std::getenv("ORVI_SOAK_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE("ORVI_SOAK_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  Scenario sc({{2, sim::Series::E}, {3, sim::Series::E}, {4, sim::Series::H}}, 0);
  const std::vector<sim::Faults> kinds = {
      {.drop_after_request = true}, {.lose_reply = true}, {.corrupt_checksum = true}, {.duplicate_reply = true},
      {.nack = true},               {.reply_as_node = 9}, {.restart = true},          {.delay = 30ms},
      {.drop_before_request = true}};
  auto faults_rng = std::make_shared<std::mt19937>(seed + 1);
  auto kinds_copy = kinds;
  sc.s->set_fault_plan([faults_rng, kinds_copy](const protocol::DeviceFrame&, std::uint64_t) -> std::optional<sim::Faults> {
    if ((*faults_rng)() % 100 < 12) return kinds_copy[(*faults_rng)() % kinds_copy.size()];
    return std::nullopt;
  });
  const char* crash_points[] = {"receipt.stored", "worker.prepared", "advance.inflight_committed",
                                "advance.removal_exchanged", "advance.acknowledged", "reconcile.confirm_before_commit"};
  int next_event = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    CrashAt crash(crash_points[rng() % std::size(crash_points)], 1 + static_cast<int>(rng() % 6));
    WorkerThread w(sc.site.path, sc.ep);
    for (int round = 0; round < 10 && !w.done(); ++round) {
      for (int n : sc.nodes) {
        if (rng() % 2) sc.queue(n, next_event++);
      }
      // A person resolves what is held for them now and then.
      if (rng() % 4 == 0) {
        for (const auto& h : sc.site.db.query_rows("SELECT device FROM queue_holds").value_or(std::vector<db::Row>{})) {
          (void)event::resolve_queue_hold(sc.site.db, h[0].s);
        }
      }
      std::this_thread::sleep_for(40ms);
    }
    w.stop();
    if (!w.crashed_at().empty()) sc.restart_process();
  }
  sc.s->set_fault_plan({});
  sc.drain(60ms, 30s);
  sc.check();
  EXPECT_GT(sc.site.count("SELECT COUNT(*) FROM access_events"), 30);
}

// A card machine that sends a byte now and then, each within the reply time-out: its exchange
// ends at its deadline, counts as a transport failure, and the queue drains once it behaves.
TEST(CollectionFaults, DribblingCardMachineCountsInTransportHealth) {
  Scenario sc({{2, sim::Series::E}}, 2);
  sc.s->set_faults({.byte_gap = 500ms, .dribble = true});
  {
    WorkerThread w(sc.site.path, sc.ep);
    EXPECT_TRUE(eventually(
        [&] { return sc.site.count("SELECT COUNT(*) FROM event_transport_health WHERE state='transport_error'") == 1; },
        15s));
  }
  sc.s->clear_faults();
  EXPECT_EQ(sc.drain(), 0);
  sc.check();
}

// The database file removed under a running collector, and put back: one line when collection
// pauses, one when it resumes, however many retries lie between.
TEST(CollectionFaults, DatabaseGoneAndBackIsOneLineEachWay) {
  Scenario sc({{2, sim::Series::E}}, 0);
  const auto move_files = [](const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm"})
      if (std::filesystem::exists(from + suffix)) std::filesystem::rename(from + suffix, to + suffix);
  };
  const auto retries = [](WorkerThread& w) {
    auto p = w.pauses();
    return std::count(p.begin(), p.end(), std::chrono::milliseconds(2000));
  };
  testing::internal::CaptureStderr();
  {
    WorkerThread w(sc.site.path, sc.ep);
    ASSERT_TRUE(eventually([&] { return sc.site.count("SELECT COUNT(*) FROM event_transport_health") == 1; }));
    move_files(sc.site.path, sc.site.path + ".away");
    EXPECT_TRUE(eventually([&] { return retries(w) >= 3; }));
    move_files(sc.site.path + ".away", sc.site.path);
    const auto before = w.pauses().size();
    // Three passes after the retry that finds the file back: on a loaded machine under the
    // sanitizers they can take longer than the usual wait.
    EXPECT_TRUE(eventually(
        [&] {
          auto p = w.pauses();
          return p.size() > before + 2 && p.back() != std::chrono::milliseconds(2000);
        },
        30s));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const auto lines_with = [&](std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines_with("事件收取暫停，資料庫無法使用（" + sc.ep + "）：資料庫檔案不存在：" + sc.site.path), 1u) << err;
  EXPECT_EQ(lines_with("事件收取恢復，資料庫已可使用（" + sc.ep + "）"), 1u) << err;
}

}  // namespace
