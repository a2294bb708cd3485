// Collection decides what a failed step means from the failure's kind, set where the failure was
// made: the line to the card machine, the machine's answer, the database, the journal's own words.
// Each source below is made for real, and its kind must lead to what collection does with it.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "branch/branch_exchange.h"
#include "event/collection_fixture.h"
#include "event/collection_pause.h"
#include "event/lock_wait.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "support/refusal_kind.h"

namespace {

using namespace collection_test;

// What collection does with a step's failure, in the worker's order: a database that cannot be
// written pauses collection; the lock is waited out; a line that failed counts the machine
// unreached (backed off like an outage); anything else reached the machine, which is held or tried
// again at the next pass.
enum class Response { pause, wait_out_lock, unreached, reached };

Response response_to(const base::Refusal& why) {
  if (event::is_database_write_failure(why)) return Response::pause;
  if (event::is_lock_contention(why)) return Response::wait_out_lock;
  if (event::is_line_failure(why)) return Response::unreached;
  return Response::reached;
}

// The status read of node 2 on `endpoint`, which must fail.
base::Refusal status_read_failure(const std::string& endpoint) {
  auto r = event::read_e_queue_status(endpoint, 2, false);
  EXPECT_FALSE(r);
  return r ? base::Refusal{} : r.error();
}

// The status read of node 2 on a simulated machine answering with `faults`.
base::Refusal machine_failure(sim::Faults faults) {
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  s.set_faults(faults);
  return status_read_failure(s.tcp_endpoint());
}

// The status read through a branch whose host reports `reply` (a relay answer as the link brings it).
base::Refusal branch_failure(std::string_view reply) {
  auto message = base::json::parse(reply);
  EXPECT_TRUE(message);
  protocol::set_branch_relay([&](const protocol::BranchAddress&, protocol::ByteView, protocol::Timeout,
                                 const protocol::ReplyEnd&) { return branch::read_relay_reply(*message); });
  base::Refusal why = status_read_failure("b7/127.0.0.1:9");
  protocol::set_branch_relay({});
  return why;
}

TEST(FailureKinds, EachSourceGivesTheKindCollectionActsOn) {
  sim::map_serial_port(32, "/nonexistent/ttyUSB8");
  Site site;
  const event::QueueObservation observation{"127.0.0.1:9@2", "E-test", std::nullopt, 0};
  const struct {
    const char* source;
    std::function<base::Refusal()> fail;
    testing_support::ExpectedKind kind;
    Response response;
    std::string text;  // how the text as logged and stored begins
  } cases[] = {
      {"nothing listens", [] { return status_read_failure("127.0.0.1:9"); }, event::kLineFailed, Response::unreached,
       "Connection refused (os error 111)"},
      {"serial adapter unplugged", [] { return status_read_failure("COM32"); }, event::kLineFailed,
       Response::unreached, "COM32："},
      {"connection reset", [] { return machine_failure({.reset_connection = true}); }, event::kLineFailed,
       Response::unreached, ""},
      {"closed without a reply", [] { return machine_failure({.drop_after_request = true}); }, event::kLineFailed,
       Response::unreached, std::string(protocol::kNoResponseText)},
      {"reply incomplete", [] { return machine_failure({.duplicate_reply = true}); }, event::kLineFailed,
       Response::unreached, "控制器回應不完整（"},
      {"reply spoilt", [] { return machine_failure({.corrupt_checksum = true}); }, base::RefusalKind::unavailable,
       Response::reached, ""},
      {"reply without a frame", [] { return machine_failure({.raw_reply = Bytes{0x41, 0x42, 0x43}}); },
       base::RefusalKind::unavailable, Response::reached, "控制器回應標頭無效"},
      {"request refused", [] { return machine_failure({.nack = true}); }, base::RefusalKind::outside_source,
       Response::reached, std::string(event::kQueueStatusUnrecognized)},
      {"branch offline", [] { return status_read_failure("b7/127.0.0.1:9"); }, base::RefusalKind::unavailable,
       Response::reached, std::string(protocol::kBranchOfflineText)},
      {"branch line failed",
       [] { return branch_failure(R"j({"sent":false,"kind":"refused","msg":"Connection refused (os error 111)"})j"); },
       event::kLineFailed, Response::unreached, "分店主機：Connection refused (os error 111)"},
      {"branch refused the request",
       [] { return branch_failure(R"j({"sent":false,"kind":"invalid_input","msg":"位址不是 IP"})j"); },
       base::RefusalKind::unavailable, Response::reached, "分店主機：位址不是 IP"},
      {"another writer holds the lock",
       [&] {
         auto locker = must_open(site.path);
         EXPECT_TRUE(site.db.exec("PRAGMA busy_timeout=20"));
         EXPECT_TRUE(locker.exec("BEGIN IMMEDIATE"));
         auto r = event::open_queue_session(site.db, observation);
         EXPECT_TRUE(locker.exec("ROLLBACK"));
         return r ? base::Refusal{} : r.error();
       },
       event::kDatabaseBusy, Response::wait_out_lock, std::string(event::kDatabaseLocked)},
      {"database read-only",
       [&] {
         EXPECT_TRUE(site.db.exec("PRAGMA query_only=ON"));
         auto r = event::open_queue_session(site.db, observation);
         EXPECT_TRUE(site.db.exec("PRAGMA query_only=OFF"));
         return r ? base::Refusal{} : r.error();
       },
       event::kDatabaseReadOnly, Response::pause, "attempt to write a readonly database"},
      {"journal changed meanwhile",
       [&] {
         auto r = event::mark_advance_uncertain(site.db, 999, 999, event::kPreflightReadFailed);
         return r ? base::Refusal{} : r.error();
       },
       base::RefusalKind::conflict, Response::reached, std::string(event::kAttemptStateChanged)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const base::Refusal why = c.fail();
    EXPECT_EQ(why.kind, c.kind.kind) << why.text;
    EXPECT_EQ(why.own_reason, c.kind.own_reason) << why.text;
    EXPECT_EQ(response_to(why), c.response) << why.text;
    EXPECT_TRUE(why.text.starts_with(c.text)) << why.text;
  }
}

}  // namespace
