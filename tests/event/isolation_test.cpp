// Setting aside a record that collection cannot account for (reported under another node, or
// with an impossible date): only an administrator removes it, under the removal protocol, with
// both audit rows; the receipt stays as evidence and collection goes on behind it.
#include <gtest/gtest.h>

#include <atomic>

#include "http/answers.h"
#include "support/answer_text.h"
#include "event/collection_fixture.h"
#include "event/holds.h"
#include "event/isolation.h"
#include <fmt/format.h>

#include "base/strings.h"
#include "platform/clock.h"
#include "event/work_gate.h"

namespace {

using namespace collection_test;

// The card machine at node 2 reports its oldest events as node 9's.
void report_as_node_nine(sim::Simulator& s) {
  s.set_handler(0x25, [](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
    auto reply = sim::default_handlers()[0x25](c, req);
    if (reply && req.data.empty() && reply->size() >= 23) (*reply)[2] = 9;
    return reply;
  });
}

// Last year, within the century: a record of a machine renumbered lately.
std::uint8_t last_year() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(platform::wall_now())};
  return static_cast<std::uint8_t>(static_cast<int>(today.year()) - 2000 - 1);
}

sim::SimEvent power_restore(std::uint8_t year) {
  sim::SimEvent e = nth_event(1, 24);
  e.year = year;
  return e;
}

struct Held {
  Machine m;
  std::int64_t admin = 0, viewer = 0;

  explicit Held(sim::SimEvent first = power_restore(12), sim::Series series = sim::Series::E) : m(series) {
    m.site.add_device(m.ep, m.node, series == sim::Series::H ? "H" : "E");
    report_as_node_nine(m.s);
    m.s.queue_event(m.node, sim::make_event(first));
    m.queue(2);
    EXPECT_TRUE(m.site.db.exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES"
                               "(1,'boss','x','admin'),(2,'clerk','x','viewer')"));
    admin = 1;
    viewer = 2;
    // Collection stores the odd record and holds the machine behind it.
    ::testing::internal::CaptureStderr();
    {
      WorkerThread w(m.site.path, m.ep);
      EXPECT_TRUE(eventually([&] { return m.site.count("SELECT COUNT(*) FROM queue_holds") == 1; }));
    }
    (void)::testing::internal::GetCapturedStderr();
  }
  std::int64_t receipt() { return m.site.count("SELECT id FROM event_receipts WHERE detail='source_mismatch'"); }
  std::string receipt_state() { return m.site.text("SELECT state FROM event_receipts WHERE detail='source_mismatch'"); }
  std::string hold() { return m.site.text("SELECT reason FROM queue_holds"); }
  std::int64_t audits(const char* action) {
    return m.site.count("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action);
  }
};

// A machine renumbered with a card access still queued under its old number (node 9), on either
// series: the person sees the record in words, sets it aside, and collection goes on behind it.
TEST(SourceMismatchIsolation, AnAdministratorSetsTheRecordAsideAndCollectionGoesOnBehindIt) {
  sim::SimEvent access = nth_event(7);
  access.year = last_year();
  for (const auto series : {sim::Series::E, sim::Series::H}) {
    SCOPED_TRACE(series == sim::Series::H ? "H" : "E");
    Held h(access, series);
    EXPECT_EQ(h.hold(), "receipt_kept_for_person");
    const auto id = h.receipt();
    const std::string raw = h.m.site.text("SELECT hex(raw_frame) FROM event_receipts WHERE id=?1", static_cast<long long>(id));
    auto list = testing_support::answer_text(event::list_held_receipts(h.m.site.db));
    ASSERT_TRUE(list);
    std::string lower = raw;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(*list, fmt::format(R"({{"ok":true,"receipts":[{{"id":{},"device":"{}","node":2,"source_node":9,)"
                                 R"("time":"20{:02}-01-01 08:00:07","event":"{}","user_no":8,"card_tag":100007,"door":1,)"
                                 R"("detail":"source_mismatch","raw":"{}"}}]}})",
                                 id, h.m.key, access.year, protocol::event_label(11, 0), lower));

    auto done = event::isolate_event_receipt(h.m.site.db, id, h.admin);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(h.receipt_state(), "isolated") << "kept as evidence";
    EXPECT_EQ(h.m.site.text("SELECT hex(raw_frame) FROM event_receipts WHERE id=?1", static_cast<long long>(id)), raw);
    EXPECT_EQ(h.m.site.text("SELECT state||' '||reason FROM queue_advances WHERE receipt_id=?1", static_cast<long long>(id)),
              "confirmed discarded:source_mismatch");
    EXPECT_EQ(h.audits("event_receipt_isolate_approve"), 1);
    EXPECT_EQ(h.m.site.text("SELECT outcome FROM auth_audit WHERE action='event_receipt_isolate_result'"),
              "confirmed_and_kept");
    EXPECT_EQ(queue_length(h.m.s, h.m.node), 1u);
    EXPECT_EQ(h.m.site.count("SELECT COUNT(*) FROM access_events"), 0);

    // The collector lifts the hold itself and takes the event behind the record.
    h.m.s.set_handler(0x25, sim::default_handlers()[0x25]);
    {
      WorkerThread w(h.m.site.path, h.m.ep);
      EXPECT_TRUE(eventually([&] { return queue_length(h.m.s, h.m.node) == 0 && h.m.site.count("SELECT COUNT(*) FROM queue_holds") == 0; }));
    }
    EXPECT_EQ(h.m.site.count("SELECT COUNT(*) FROM access_events"), 1);
    EXPECT_EQ(h.receipt_state(), "isolated") << "still kept after the start-up repair";
    event::apply_hold_and_recover(schema::connector(h.m.site.path));
    EXPECT_EQ(h.receipt_state(), "isolated");
  }
}

void expect_unreadable_reply_set_aside(sim::Series series, const Bytes& garbage) {
  Machine m(series);
  m.site.add_device(m.ep, m.node, series == sim::Series::H ? "H" : "E");
  for (int i = 0; i < 3; ++i) m.queue(i);
  ASSERT_TRUE(m.site.db.exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'boss','x','admin')"));
  // Garbled until the oldest event is removed.
  std::atomic<bool> garbled{true};
  m.s.set_fault_plan([&](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
    if (r.code() == 0x37) garbled = false;
    if (garbled && r.code() == 0x25 && r.data.empty()) return sim::Faults{.raw_reply = garbage};
    return std::nullopt;
  });
  const auto hold = [&] { return m.site.text("SELECT reason FROM queue_holds"); };
  ::testing::internal::CaptureStderr();
  {
    WorkerThread w(m.site.path, m.ep);
    // Each try at an unreadable reply waits out the reply's time-out.
    ASSERT_TRUE(eventually([&] { return hold() == "head_reply_unreadable"; }, 30s));
    EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM event_receipts"), 0) << "once may be the line: nothing kept yet";
    ASSERT_TRUE(event::resolve_queue_hold(m.site.db, m.key));
    ASSERT_TRUE(eventually([&] { return hold() == "receipt_kept_for_person"; }, 30s));
    const auto id = m.site.count("SELECT id FROM event_receipts WHERE state='rejected' AND detail='reply_unreadable'");
    ASSERT_GT(id, 0);
    EXPECT_EQ(m.site.text("SELECT lower(hex(raw_frame)) FROM event_receipts WHERE id=?1", static_cast<long long>(id)),
              base::hex_lower(garbage));
    auto list = testing_support::answer_text(event::list_held_receipts(m.site.db));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, fmt::format(R"({{"ok":true,"receipts":[{{"id":{},"device":"{}","node":2,)"
                                 R"("detail":"reply_unreadable","raw":"{}"}}]}})",
                                 id, m.key, base::hex_lower(garbage)));
    EXPECT_FALSE(event::resolve_queue_hold(m.site.db, m.key)) << "resuming would stop at it again";
    EXPECT_TRUE(sim::requests_of(m.s.ledger(), 0x37).empty()) << "nothing removed before the person decides";

    auto done = event::isolate_event_receipt(m.site.db, id, 1);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(sim::requests_of(m.s.ledger(), 0x37).size(), 1u);
    EXPECT_TRUE(eventually([&] {
      return queue_length(m.s, m.node) == 0 && m.site.count("SELECT COUNT(*) FROM queue_holds") == 0 &&
             m.site.count("SELECT COUNT(*) FROM access_events") == 2;
    }));
    EXPECT_EQ(m.site.text("SELECT state||' '||lower(hex(raw_frame)) FROM event_receipts WHERE id=?1", static_cast<long long>(id)),
              "isolated " + base::hex_lower(garbage))
        << "kept as evidence";
    EXPECT_EQ(m.site.text("SELECT state||' '||reason FROM queue_advances WHERE receipt_id=?1", static_cast<long long>(id)),
              "confirmed discarded:reply_unreadable");
    EXPECT_EQ(m.site.text("SELECT outcome FROM auth_audit WHERE action='event_receipt_isolate_result'"),
              "confirmed_and_kept");
  }
  (void)::testing::internal::GetCapturedStderr();
  // The first event was the garbled one; the two behind it are stored once each.
  EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM access_events WHERE user_no IN (?1,?2)",
                         static_cast<long long>(nth_event(1).user), static_cast<long long>(nth_event(2).user)),
            2);
}

// A machine of either series answers the read of its oldest event with a reply that is neither an
// event nor an empty queue. The first time it is held for a person to check it; the same reply
// again after 恢復收取 is kept as it came, the machine waits behind it (resuming is refused), and
// an administrator sets it aside: its removal is proven (by the queue counter on the E series, by
// the oldest event that follows on the H series), the reply stays as evidence, and the events
// behind it come.
TEST(UnreadableReplyIsolation, TheSameUnreadableReplyAfterAResumeIsKeptSetAsideAndTheEventsBehindItCome) {
  const struct {
    sim::Series series;
    Bytes garbage;
  } cases[] = {
      // Five bytes that are no frame: each read of it waits out the reply's time-out.
      {sim::Series::E, {0x7E, 0x03, 0x00, 0x5A, 0xA5}},
      // A whole frame to the host that is no event and no acknowledgement: refused at once.
      {sim::Series::H, sim::short_frame_of({0x00, 0x5A, 0xA5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series == sim::Series::H ? "H" : "E");
    expect_unreadable_reply_set_aside(c.series, c.garbage);
  }
}

TEST(SourceMismatchIsolation, ANonAdministratorFailsAtTheEvidenceStageAndTheHoldSaysSo) {
  Held h;
  auto done = event::isolate_event_receipt(h.m.site.db, h.receipt(), h.viewer);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "admin_required_for_event_isolation");
  EXPECT_EQ(done.error().kind, base::RefusalKind::forbidden);
  EXPECT_EQ(h.hold(), "admin_required_for_event_isolation");
  EXPECT_EQ(h.audits("event_receipt_isolate_approve"), 0);
  EXPECT_EQ(queue_length(h.m.s, h.m.node), 2u);
  // The hold no longer names an unverified receipt: further isolations are refused.
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "設備目前不是因未核對事件而暫停");
}

TEST(SourceMismatchIsolation, RefusalsBeforeTheEvidenceStageChangeNothing) {
  Held h;
  ASSERT_TRUE(h.m.site.db.exec("UPDATE configured_devices SET retired_at='2026-01-01'"));
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "只允許對仍啟用、站號相符的卡機執行此操作");
  ASSERT_TRUE(h.m.site.db.exec("UPDATE configured_devices SET retired_at=NULL"));

  ASSERT_TRUE(h.m.site.db.exec("UPDATE queue_sessions SET state='blocked'"));
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "佇列工作階段已停住；不可自動略過或重送");
  ASSERT_TRUE(h.m.site.db.exec("UPDATE queue_sessions SET state='closed'"));

  h.m.s.with_node(h.m.node, [](sim::NodeState& n) { std::swap(n.events.front(), n.events.back()); });
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text,
            "卡機最舊事件已變更；維持暫停，沒有移除任何事件");
  h.m.s.with_node(h.m.node, [](sim::NodeState& n) { std::swap(n.events.front(), n.events.back()); });

  event::collection_hold_flag() = true;
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "系統更新準備中，請稍後重試");
  event::collection_hold_flag() = false;

  ASSERT_TRUE(h.m.site.db.exec("DELETE FROM queue_holds"));
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "設備目前不是因未核對事件而暫停");
  ASSERT_TRUE(h.m.site.db.exec("UPDATE event_receipts SET state='parsed'"));
  EXPECT_EQ(event::isolate_event_receipt(h.m.site.db, h.receipt(), h.admin).error().text, "這筆事件已變更，或不是等待人工處理的事件");
  EXPECT_EQ(h.receipt_state(), "parsed");
  EXPECT_EQ(queue_length(h.m.s, h.m.node), 2u);
  EXPECT_TRUE(sim::requests_of(h.m.s.ledger(), 0x37).empty());
}

TEST(SourceMismatchIsolation, EligibilityOfTheRecord) {
  auto impossible = [](std::uint8_t node) {
    auto e = power_restore(12);
    e.month = 13;
    return event_frame(node, e);
  };
  struct Case {
    const char* name;
    Bytes frame;
    std::uint8_t asked;
    const char* code;  // empty: may be set aside
  } cases[] = {
      {"an event collection accounts for", event_frame(2, nth_event(1, 11)), 2, "isolation_requires_kept_record"},
      {"another node's card access", event_frame(9, nth_event(1, 11)), 2, ""},
      {"another node's old power restore", event_frame(9, power_restore(12)), 2, ""},
      {"an impossible date", impossible(2), 2, ""},
      {"too short", sim::short_frame_of({0x00, 0x18, 9, 1}), 2, "receipt_payload"},
      {"spoilt", Bytes{0x7E, 0x04, 0, 0x18, 0, 0}, 2, "receipt_checksum"},
  };
  for (const auto& c : cases) {
    auto r = event::set_aside_eligible(c.frame, c.asked);
    EXPECT_EQ(r ? std::string() : r.error().text, c.code) << c.name;
  }
}

}  // namespace
