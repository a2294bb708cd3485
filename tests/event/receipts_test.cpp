// Receipts: every frame is stored as it came, once per machine, and settles as an access event
// (with its punch) or with a fixed reason.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/receipts.h"

namespace {

using namespace collection_test;

// Feeds whole frames to store_event_receipt on a fresh database and reads back how each was
// settled. Storing and parsing normally happen in one call; parse_event_receipt is also called
// alone on a receipt that was stored but not yet parsed. A frame that is no usable event is still
// stored and given a state and a reason, while refused input is an error and leaves no row.
// Receipt ids count from 1 in a new database, so the tests name rows by number and every case in a
// loop that reads one needs its own Site.
constexpr const char* kEp = "10.1.1.1:1621";

struct ReceiptRow {
  std::string state, detail;
  std::int64_t seen = 0;
  bool has_event = false;
};

ReceiptRow receipt(Site& site, std::int64_t id) {
  // The comparison with NULL yields 0 or 1, so the event link can be read as a plain integer
  // whether or not it is set.
  auto rows = site.db.query_rows("SELECT state,detail,seen_count,event_id IS NOT NULL FROM event_receipts WHERE id=?1",
                                 static_cast<long long>(id));
  EXPECT_TRUE(rows && rows->size() == 1);
  const auto& r = rows->front();
  return {r[0].s, r[1].s, r[2].i, r[3].i != 0};
}

TEST(EventReceipts, SameFrameTwiceIsOneReceiptAndOneEventWithItsPunch) {
  Site site;
  const Bytes f = event_frame(2, nth_event(7));
  auto first = event::store_event_receipt(site.db, kEp, 2, f);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(*first);
  auto second = event::store_event_receipt(site.db, kEp, 2, f);
  ASSERT_TRUE(second);
  // False is not a failure: the call succeeded, but the frame brought no new event. The repeat
  // only raises seen_count to 2.
  EXPECT_FALSE(*second);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts"), 1);
  auto r = receipt(site, 1);
  EXPECT_EQ(r.state, "parsed");
  EXPECT_EQ(r.seen, 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events WHERE source_device='10.1.1.1:1621@2' AND func_code=11"), 1);
  // The link has no punch id to join on; user, date and time together must match.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM punches p JOIN event_punch_links l ON l.user_no=p.user_no AND "
                       "l.date=p.date AND l.time=p.time WHERE p.source='live'"),
            1);

  // The same frame from another card machine is its own receipt.
  ASSERT_TRUE(event::store_event_receipt(site.db, kEp, 3, event_frame(3, nth_event(7))));
  // These are the very bytes stored first, so only the endpoint sets this receipt apart. The frame
  // for node 3 above differs in itself, as it names its node.
  ASSERT_TRUE(event::store_event_receipt(site.db, "10.1.1.2:1621", 2, f));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts"), 3);
}

TEST(EventReceipts, FramesThatAreNoEventSettleWithTheirReason) {
  // Builds the frame anew from the changed fields, so length and checksum are right and only the
  // date or time can cause the rejection.
  auto with_date = [](std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t minute = 0) {
    sim::SimEvent e = nth_event(1);
    e.year = year;
    e.month = month;
    e.day = day;
    e.minute = minute;
    return event_frame(2, e);
  };
  Bytes spoilt = event_frame(2, nth_event(1));
  // XOR with a non-zero value is sure to change the byte, whatever the checksum was.
  spoilt.back() ^= 0x55;
  Bytes long_len = event_frame(2, nth_event(1));
  // Byte 1 is the length, which now claims one more byte than the frame has.
  long_len[1] += 1;
  struct Case {
    const char* name;
    Bytes frame;
    const char* state;
    const char* detail;
  } cases[] = {
      {"ack with 3 data bytes", sim::short_frame_of({0x00, 0x04, 2, 0, 0}), "non_event", "not_event"},
      {"code 6 with 3 data bytes", sim::short_frame_of({0x00, 0x06, 2, 0, 0}), "rejected", "event_length"},
      {"reported by node 3", event_frame(3, nth_event(1)), "rejected", "source_mismatch"},
      {"to another destination", sim::short_frame_of({0x01, 0x0B, 2, 1, 2, 3}), "rejected", "response_destination"},
      {"checksum", spoilt, "rejected", "frame_invalid"},
      {"length byte", long_len, "rejected", "frame_length"},
      {"29 Feb of a common year", with_date(23, 2, 29), "rejected", "event_time_invalid"},
      {"31 April", with_date(24, 4, 31), "rejected", "event_time_invalid"},
      {"minute 60", with_date(24, 1, 5, 60), "rejected", "event_time_invalid"},
      {"month 0", with_date(24, 0, 5), "rejected", "event_time_invalid"},
      {"29 Feb of a leap year", with_date(24, 2, 29), "parsed", ""},
  };
  for (const auto& c : cases) {
    Site site;
    auto stored = event::store_event_receipt(site.db, kEp, 2, c.frame);
    // Storing succeeds for bad frames too: a rejection is a recorded outcome and not an error of
    // the call.
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().display();
    auto r = receipt(site, 1);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_EQ(r.detail, c.detail) << c.name;
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), std::string(c.state) == "parsed" ? 1 : 0) << c.name;
  }
}

TEST(EventReceipts, ADifferentFrameWithTheSameFieldsIsACollisionWithTheFirstEvent) {
  Site site;
  sim::SimEvent e = nth_event(3);
  const Bytes a = event_frame(2, e);
  // Changes the bytes of the frame but none of the fields by which events are compared, so b is a
  // new receipt for an event already known.
  e.weekday = 6;  // not one of the identifying fields
  const Bytes b = event_frame(2, e);
  ASSERT_TRUE(event::store_event_receipt(site.db, kEp, 2, a));
  auto second = event::store_event_receipt(site.db, kEp, 2, b);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(receipt(site, 2).state, "collision");
  EXPECT_EQ(receipt(site, 2).detail, "different_raw_same_fields");
  // The second receipt points to the event made by the first, so the frame is kept without a
  // second event.
  EXPECT_EQ(site.count("SELECT event_id FROM event_receipts WHERE id=2"),
            site.count("SELECT event_id FROM event_receipts WHERE id=1"));
  // The outer result says whether the lookup worked; the optional inside is the reason. The
  // receipt that made the event has none.
  EXPECT_EQ(*event::receipt_discard_reason(site.db, 2), std::optional<std::string>("duplicate_fields"));
  EXPECT_EQ(*event::receipt_discard_reason(site.db, 1), std::nullopt);
}

TEST(EventReceipts, RefusalsWriteNothing) {
  Site site;
  const Bytes ok = event_frame(2, nth_event(1));
  const Bytes huge(4097, 0x7E);
  struct Case {
    const char* endpoint;
    int node;
    const Bytes* frame;
  } cases[] = {{"", 2, &ok}, {kEp, 0, &ok}, {kEp, 255, &ok}, {kEp, 2, &huge}};
  for (const auto& c : cases) {
    auto r = event::store_event_receipt(site.db, c.endpoint, static_cast<std::uint8_t>(c.node), *c.frame);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Query is not read-only");
  }
  // SQLite does not nest BEGIN, so storing is refused while the caller holds a transaction open.
  // The frame itself is a good one here.
  ASSERT_TRUE(site.db.exec("BEGIN"));
  EXPECT_FALSE(event::store_event_receipt(site.db, kEp, 2, ok));
  ASSERT_TRUE(site.db.exec("ROLLBACK"));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts"), 0);
}

TEST(EventReceipts, ParsingIsRetriedUntilItSucceedsAndNeverTwice) {
  Site site;
  const Bytes f = event_frame(2, nth_event(9));
  // Written straight into the table, past store_event_receipt, to get a receipt that is stored but
  // still waiting to be parsed.
  ASSERT_TRUE(site.db.run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) "
                          "VALUES('10.1.1.1:1621@2',2,?1,1)",
                          event::blob_of(f)));
  // A parse that fails leaves the receipt waiting.
  auto other = must_open(site.path);
  // A second connection takes the write lock, so parsing cannot save its result.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  // Keeps the wait for that lock to 50 ms, so the expected failure comes quickly.
  ASSERT_TRUE(site.db.exec("PRAGMA busy_timeout=50"));
  EXPECT_FALSE(event::parse_event_receipt(site.db, 1));
  ASSERT_TRUE(other.exec("ROLLBACK"));
  // The failure must not settle the receipt, or its event would never be made.
  EXPECT_EQ(receipt(site, 1).state, "received");
  EXPECT_EQ(*event::parse_event_receipt(site.db, 1), true);
  // True means this call settled the receipt, false that it was settled before; the event count
  // below stays at 1.
  EXPECT_EQ(*event::parse_event_receipt(site.db, 1), false);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 1);
  EXPECT_FALSE(event::parse_event_receipt(site.db, 99)) << "a missing receipt is an error";
}

TEST(EventReceipts, AStoredFrameClearsTheSaveFailureNotice) {
  Site site;
  // Two machines have a notice, but only node 2 stores a frame, so exactly one notice must be
  // left.
  ASSERT_TRUE(site.db.run("INSERT INTO event_collection_notices(source_device,kind,detail) "
                          "VALUES('10.1.1.1:1621@2','save_failed','disk I/O error'),"
                          "('10.1.1.1:1621@3','save_failed','x')"));
  ASSERT_TRUE(event::store_event_receipt(site.db, kEp, 2, event_frame(2, nth_event(1))));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_collection_notices"), 1);
}

}  // namespace
