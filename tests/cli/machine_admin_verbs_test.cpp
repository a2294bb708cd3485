// `ingest` stores the oldest event once without advancing the card machine's queue;
// `options-selftest` writes, proves and restores the door options.
#include "cli/machine_admin_verbs.h"

#include <gtest/gtest.h>

#include "cli/verb_run.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using cli_test::line;
using cli_test::run;

// Gives -1 when the query fails or yields null, a value no COUNT(*) can return, so a broken query
// cannot pass for an expected count.
std::int64_t count(const std::string& path, std::string_view sql) {
  auto db = schema::open_db(path);
  EXPECT_TRUE(db);
  auto v = db->query_int(sql);
  EXPECT_TRUE(v);
  return v && *v ? **v : -1;
}

TEST(IngestVerb, StoresTheOldestEventOnceAndLeavesTheQueue) {
  testing_support::TempDb db;
  auto l = line(true);
  l.sim->queue_event(1, sim::make_event({.func_code = 11, .minute = 5, .day = 7, .month = 3, .user = 42, .card = 9}));

  // The event stays at the head of the queue, so three polls fetch it three times and only the
  // first adds a row.
  auto first = run({"ingest", db.path(), l.address, "1", "3"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "  + COM3@1 事件已落盤\n輪詢 3 次，新增 1 筆事件（唯讀；未移除控制器緩衝）\n");
  l.sim->clear_ledger();
  // A poll count that is not a number falls back to 5. The event is already in the same database,
  // so nothing is new.
  auto second = run({"ingest", db.path(), l.address, "1", "x"});
  EXPECT_EQ(second.out, "輪詢 5 次，新增 0 筆事件（唯讀；未移除控制器緩衝）\n");
  EXPECT_EQ(sim::requests_of(l.sim->ledger(), 0x25).size(), 5u);

  EXPECT_EQ(count(db.path(), "SELECT COUNT(*) FROM access_events"), 1);
  std::size_t queued = 0;
  l.sim->with_node(1, [&](sim::NodeState& n) { queued = n.events.size(); });
  // After 3 + 5 polls the event is still waiting in the machine.
  EXPECT_EQ(queued, 1u);
}

TEST(IngestVerb, ABadNodeOpensNoDatabaseAndAFailedExchangeIsRecorded) {
  testing_support::TempDb db;
  // Node 256 is one past the range and is refused before the database file is created.
  auto bad = run({"ingest", db.path(), "127.0.0.1", "256"});
  EXPECT_EQ(bad.err, "錯誤: node 須為 0~255: 256\n");
  EXPECT_FALSE(std::filesystem::exists(db.path()));

  auto l = line(false);
  l.sim->set_faults({.reset_connection = true});
  auto failed = run({"ingest", db.path(), l.address, "1"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  // A lost exchange prints nothing on the normal output but leaves a row in the health table.
  EXPECT_EQ(count(db.path(), "SELECT COUNT(*) FROM event_transport_health WHERE state='transport_error'"), 1);
}

class OptionsSelftest : public testing::TestWithParam<bool> {};

TEST_P(OptionsSelftest, RestoresTheOriginalBlockEvenAfterAMismatch) {
  const bool inject = GetParam();
  auto l = line(false);
  l.sim->with_node(1, [](sim::NodeState& n) {
    protocol::Bytes b(64, 0);
    // 0x04D2 is 1234, the digits that must not appear anywhere in the output.
    b[17] = 0x04, b[18] = 0xD2;  // duress code 1234
    // Offset 35 is the main door's closing delay in seconds and offset 45 the number of errors
    // before lockout; both show up in the printed options.
    b[35] = 5;
    b[45] = 9;
    n.blocks[0] = b;
  });
  protocol::Bytes before;
  l.sim->with_node(1, [&](sim::NodeState& n) { before = n.blocks[0]; });
  if (inject) {
    // The test write is acknowledged but never stored.
    l.sim->set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
      // Static so that it is remembered between requests: the first 0x20 is swallowed and the
      // second, the restore, is stored.
      static bool done = false;
      if (req.code() != 0x20 || done) return std::nullopt;
      done = true;
      return sim::Faults{.raw_reply = sim::short_frame_of(sim::ack_body(1))};
    });
  }
  auto r = run({"options-selftest", l.address, "1"});
  EXPECT_EQ(r.code, inject ? 1 : 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("主門選項：一進一出 false · 強迫開門警報 false · 開門按鈕 false · 關門自鎖 false · 納入考勤 false\n"
                                "關門延遲 主 5s／WG 0s · 警戒延遲 0s · 警報延遲 0s · 脅迫密碼 **** · 連續錯誤上鎖 9\n"))
      << r.out;
  EXPECT_EQ(r.out.find("1234"), std::string::npos);
  EXPECT_NE(r.out.find(inject ? "寫入測試值（切換強迫開門警報、改上鎖次數）：讀回與寫入不符；未自動重寫\n"
                              : "寫入測試值（切換強迫開門警報、改上鎖次數）：已讀回核對相符\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("還原：已讀回核對相符\n"), std::string::npos);
  if (inject) EXPECT_EQ(r.err, "錯誤: 有項目未核對相符\n");
  else EXPECT_TRUE(r.out.ends_with("全部讀回核對相符，並已還原\n"));

  auto writes = sim::requests_of(l.sim->ledger(), 0x20);
  ASSERT_EQ(writes.size(), 2u);
  // The request data carries one byte ahead of the block, so block offset 45 is found at 46.
  EXPECT_EQ(writes[0].data[46], 8);  // block offset 45; already 9, so the test count is 8
  EXPECT_EQ(writes[1].data[46], 9);
  protocol::Bytes after;
  l.sim->with_node(1, [&](sim::NodeState& n) { after = n.blocks[0]; });
  // In the injected run the block was never altered, so this holds by itself there; the second
  // write checked above shows that the restore was sent.
  EXPECT_EQ(after, before);
}

// The names returned here become part of the test names, which googletest requires to be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(CleanAndInjected, OptionsSelftest, testing::Bool(),
                         [](const auto& info) { return info.param ? "InjectedMismatch" : "Clean"; });

}  // namespace
