// Fingerprint jobs against simulated Fingerprint 9000 machines: capture into the vault, dispatch
// with read-back, review and reconcile, restart recovery, and the endpoint's own items only.
#include "fingerprints/fingerprint_jobs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fingerprints/fp_fixture.h"

namespace {

using fp_test::FpSite;
using fp_test::card_of;
using fp_test::templates_of;
using jobs_test::e_record;
using protocol::Bytes;
using sim::Series;

// Three people and two targets make six items, and each item ends on its own state, so a refusal
// for one person on node 3 does not stop the others. The copy reads the vault rows that
// capture_all() wrote first.
TEST(FingerprintJobs, CaptureThenCopyRunsToVerified) {
  FpSite site;
  site.capture_all();
  // Checks the vault row for each of the three people: the card is the one card_of() gives, the
  // two lengths are those of templates_of(), and actor 7 is the one FpSite::job() passes.
  EXPECT_EQ(site.count("SELECT count(*) FROM biometric_vault WHERE card_tag=1000+user_no AND record_lengths='296,310' "
                       "AND source_device=?1 AND actor_id=7",
                       site.source),
            3);
  // Person 2 already has a template on node 3; person 3's card changed after the capture.
  site.s.with_node(3, [](sim::NodeState& st) { st.fp_templates[2] = sim::fmr_block(100, 99); });
  // The card is changed here and on node 3 alike, so database and machine agree on 5555. What
  // still differs is the vault row, captured under card 1003, and that is the mismatch the skip
  // must name.
  site.run("UPDATE users SET card_tag=5555 WHERE user_no=3");
  site.s.with_node(3, [](sim::NodeState& st) { st.persons_e[3] = e_record(5555); });

  const auto id = site.job(fingerprints::kModeCopy, {site.target, site.target2}, {1, 2, 3});
  site.work(site.ep);
  EXPECT_EQ(site.state(id, 1, site.target), "verified 已派送並讀回核對相符（2 枚）");
  EXPECT_EQ(site.state(id, 2, site.target), "verified 已派送並讀回核對相符（2 枚）");
  EXPECT_EQ(site.state(id, 1, site.target2), "verified 已派送並讀回核對相符（2 枚）");
  EXPECT_EQ(site.state(id, 2, site.target2), "skipped 未派送：目標位置已有指紋範本；預設拒絕覆寫");
  EXPECT_EQ(site.state(id, 3, site.target2), "skipped 目前人員卡號與保存範本不符；請重新讀取來源範本");
  EXPECT_EQ(site.stored(2, 1), templates_of(1));
  // The single block put on node 3 beforehand is still there byte for byte, which shows that the
  // refused item wrote nothing over it.
  EXPECT_EQ(site.stored(3, 2), sim::fmr_block(100, 99));
  EXPECT_TRUE(site.stored(3, 3).empty());
}

// Each person meets a different reason to skip: person 1 has no card, person 2 has another card on
// the machine, and person 3 has no templates there.
TEST(FingerprintJobs, CaptureSkipsWhatItMustNotSave) {
  FpSite site;
  site.s.with_node(1, [](sim::NodeState& st) {
    st.persons_e[2] = e_record(4242);  // the machine holds another card at person 2's position
    st.fp_templates.erase(3);
  });
  site.run("UPDATE users SET card_tag=0 WHERE user_no=1");
  const auto id = site.job(fingerprints::kModeCapture, {site.source}, {1, 2, 3});
  // Checked before work() runs: a person without a valid card is already marked skipped when the
  // job is created, so the worker has nothing to do for that item.
  EXPECT_EQ(site.state(id, 1, site.source), "skipped 人員尚無有效卡號，未執行");
  site.work(site.ep);
  EXPECT_EQ(site.state(id, 2, site.source), "skipped 來源卡機卡號與系統資料不符；未讀取保存");
  EXPECT_EQ(site.state(id, 3, site.source), "skipped 來源卡機沒有指紋範本");
  EXPECT_EQ(site.count("SELECT count(*) FROM biometric_vault"), 0);
}

// The three cases part on what the read-back can prove. Differing content goes to review, matching
// content is verified even though an acknowledgement was lost, and a silent machine leaves the
// item in review.
TEST(FingerprintJobs, UnprovenWritesGoToReviewAndAreNeverResent) {
  FpSite site;
  site.capture_all();
  site.s.with_node(2, [](sim::NodeState& st) { st.fp_store_differs = true; });
  // Emptied so that blocks_sent() below counts the frames of this job only.
  site.s.clear_ledger();
  const auto id = site.job(fingerprints::kModeCopy, {site.target}, {1});
  site.work(site.ep);
  EXPECT_EQ(site.state(id, 1, site.target), "review 結果需讀回確認；未自動重送：目標指紋讀回與來源不符；未重送");
  // Two block frames are one complete write of person 1's two templates. An automatic second
  // attempt would raise the count.
  EXPECT_EQ(site.blocks_sent(), 2u);

  // A lost block acknowledgement with both blocks stored is proven by the read-back.
  site.s.with_node(3, [](sim::NodeState& st) { st.fp_lose_block_ack = 2; });
  const auto lost = site.job(fingerprints::kModeCopy, {site.target2}, {1});
  site.work(site.ep);
  EXPECT_EQ(site.state(lost, 1, site.target2), "verified 已派送並讀回核對相符（2 枚）");

  // A machine that stops answering mid-write leaves the outcome open.
  site.s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    // Silences just the template block frames, the same ones blocks_sent() counts. Everything
    // before them is answered as usual, so the item gets as far as the write before contact is
    // lost.
    if (f.code() == 0x8F && f.data[0] == 0x24) return sim::Faults{.silent = true};
    return std::nullopt;
  });
  const auto silent = site.job(fingerprints::kModeCopy, {site.target2}, {2});
  site.work(site.ep);
  // The text after the colon gives the cause of the particular failure, so only the fixed part in
  // front of it is compared.
  EXPECT_TRUE(site.state(silent, 2, site.target2).starts_with("review 結果需讀回確認；未自動重送：")) << site.state(silent, 2, site.target2);
}

TEST(FingerprintJobs, RestartThenReconcileReadsTheTargetBack) {
  FpSite site;
  site.capture_all();
  const auto id = site.job(fingerprints::kModeCopy, {site.target}, {1, 2, 3});
  // Puts the items into the state an interrupted process leaves behind. No worker has run for this
  // job, so nothing has reached node 2 yet.
  site.run("UPDATE fingerprint_job_items SET state='running' WHERE job_id=?1", id);
  // The returned value is the number of items moved out of 'running', here one for each of the
  // three people.
  ASSERT_EQ(fingerprints::recover_running_items(site.db).value(), 3);
  EXPECT_EQ(site.state(id, 1, site.target), "review 服務在這筆工作途中重新啟動；請讀回確認後安全重試");

  // Person 1's write had arrived, person 2's had not, person 3's position holds other templates.
  site.s.with_node(2, [](sim::NodeState& st) {
    st.fp_templates[1] = templates_of(1);
    st.fp_templates[3] = templates_of(90);
  });
  // In this state the worker compares the target with the vault before it writes anything: equal
  // content is verified, an empty position is queued for a normal write, and other content fails.
  site.run("UPDATE fingerprint_job_items SET state='reconcile_queued' WHERE job_id=?1", id);
  site.s.clear_ledger();
  site.work(site.ep);
  EXPECT_EQ(site.state(id, 1, site.target), "verified 讀回確認：目標與保存範本相符，未重寫");
  EXPECT_EQ(site.state(id, 2, site.target), "verified 已派送並讀回核對相符（2 枚）");  // queued again, then written
  EXPECT_EQ(site.state(id, 3, site.target), "failed 目標有範本但內容不符；為避免覆寫，請人工處理");
  EXPECT_EQ(site.blocks_sent(), 2u);  // only person 2's
  EXPECT_EQ(site.stored(2, 3), templates_of(90));
}

TEST(FingerprintJobs, BrokenVaultRowSendsNothing) {
  FpSite site;
  site.capture_all();
  // A captured row holds '296,310' here. 'abc' cannot be read as lengths, and the item must stop
  // in review before the first block goes out.
  site.run("UPDATE biometric_vault SET record_lengths='abc' WHERE user_no=1");
  site.s.clear_ledger();
  const auto id = site.job(fingerprints::kModeCopy, {site.target}, {1});
  site.work(site.ep);
  EXPECT_EQ(site.state(id, 1, site.target), "review 保存的範本長度格式無效；請先讀回確認，不會自動重送");
  EXPECT_EQ(site.blocks_sent(), 0u);
}

TEST(FingerprintJobs, UnfinishedPairBlocksANewJob) {
  FpSite site;
  site.capture_all();
  // No worker runs after this, so the item for person 1 stays unfinished and keeps the pair
  // occupied.
  const auto first = site.job(fingerprints::kModeCopy, {site.target}, {1});
  {
    auto tx = db::Tx::immediate(site.db);
    // Called directly because FpSite::job() turns a refusal into an exception, while this check
    // needs the error text. Person 2 is free on this target, yet the one occupied pair refuses the
    // whole job.
    auto again =
        fingerprints::create_fingerprint_job(site.db, {fingerprints::kModeCopy, "本機保存範本", {site.target}, {2, 1}, 7});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, fmt::format("位置 #1 在目標 {} 有未完成工作，請先處理既有批次", site.target));
  }
  EXPECT_EQ(site.count("SELECT count(*) FROM fingerprint_jobs"), 2);  // the capture and the first copy
  // A finished pair does not block.
  site.run("UPDATE fingerprint_job_items SET state='verified' WHERE job_id=?1", first);
  // job() throws when creation is refused, so the absence of an exception is the proof that the
  // pair is free again.
  EXPECT_NO_THROW(site.job(fingerprints::kModeCopy, {site.target}, {1}));
}

TEST(FingerprintJobs, PreflightRefusesBeforeAnyContact) {
  FpSite site;
  // One more than the limit of 32. The entries are also all equal, so the expected text shows that
  // the count is checked before duplicates.
  std::vector<std::string> many_targets(33, site.target);
  std::vector<std::uint32_t> many_people(10001);
  // Distinct positions 1 to 10001, so the limit of 10,000 is the only rule this list breaks.
  for (std::uint32_t i = 0; i < many_people.size(); ++i) many_people[i] = i + 1;
  struct Case {
    std::vector<std::uint32_t> people;
    std::vector<std::string> targets;
    const char* text;
  };
  const std::vector<Case> cases{
      {{1}, many_targets, "請選擇 1～32 台目標卡機"},
      {many_people, {site.target}, "請選擇 1～10,000 位人員"},
      {{1, 2, 1}, {site.target}, "人員清單有重複用戶位置"},
      {{}, {site.target}, "請選擇 1～10,000 位人員"},
  };
  for (const auto& c : cases) {
    auto r = fingerprints::fingerprint_dispatch_preflight(site.db, c.people, c.targets);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.text);
  }
  // None of the four refusals above may have caused a request to a machine.
  EXPECT_TRUE(sim::requests_of(site.s.ledger(), 0x12).empty());

  // A repeated target is refused at its second occurrence, after the first was read.
  auto repeated = fingerprints::fingerprint_dispatch_preflight(site.db, {1}, {site.target, site.target2, site.target});
  EXPECT_EQ(repeated.error().text, "目標卡機清單有重複項目");
  // Two requests for three list entries: the repeated third one adds none.
  EXPECT_EQ(sim::requests_of(site.s.ledger(), 0x12).size(), 2u);
}

// Of the five people asked for, only person 1 is ready. Person 2's card changed after the capture,
// 4 has card 0, 5 has a card but no vault row, and 6 was never added.
TEST(FingerprintJobs, PreflightCountsReadyAndSkippedPeople) {
  FpSite site;
  site.capture_all();
  site.run("UPDATE users SET card_tag=5555 WHERE user_no=2");
  site.add_person(4, 0);
  site.add_person(5, 1005);
  // Changing this one byte is enough for node 3 to stop being recognised as a Fingerprint 9000.
  site.s.with_node(3, [](sim::NodeState& st) { st.blocks[0][42] = 0; });
  auto not_fp = fingerprints::fingerprint_dispatch_preflight(site.db, {1}, {site.target2});
  EXPECT_EQ(not_fp.error().text, fmt::format("卡機 {} 不是 Fingerprint 9000", site.target2));
  EXPECT_EQ(fingerprints::fingerprint_dispatch_preflight(site.db, {1}, {"COM9@1"}).error().text, "卡機已停用或不在使用清單");

  auto r = fingerprints::fingerprint_dispatch_preflight(site.db, {1, 2, 4, 5, 6}, {site.target});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(r->skipped, 4u);
  // The issues follow the order of the requested people. An unknown person gets the same text as
  // one whose card is 0.
  EXPECT_EQ(r->issues, (std::vector<std::string>{"位置 #2：卡號已變更，請重新讀取來源範本", "位置 #4：人員沒有有效卡號",
                                                 "位置 #5：尚未保存來源範本", "位置 #6：人員沒有有效卡號"}));
}

TEST(FingerprintJobs, WorkerTakesOnlyItsOwnEndpointsItems) {
  jobs_test::Site site;
  site.add_person(1, 1001);
  // The rows are written directly because no device is configured for these keys. The items below
  // use job id 1, which relies on this being the first job in a fresh database.
  site.run("INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','本機保存範本','x')");
  // "_" would match any character and LIKE ignores letter case: both keys below would be taken.
  for (const char* key : {"10.0.0.1:4001@1", "10_0_0_1:4001@2", "abcd@1"}) {
    site.run("INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,1,?1)", key);
  }
  for (const char* endpoint : {"10_0_0_1:4001", "ABCD"}) {
    workers::RunningSet running;
    // The endpoint is put into the set before the worker starts, as FpSite::work() does, because
    // the worker takes it out again when it ends.
    running.insert(endpoint);
    fingerprints::fingerprint_job_worker(schema::connector(site.path), endpoint, running);
  }
  // Only the item whose key matches the endpoint exactly was taken, and it ended in review. The
  // run for "ABCD" left "abcd@1" queued.
  EXPECT_EQ(site.text("SELECT group_concat(target_device||'='||state,' ') FROM (SELECT * FROM fingerprint_job_items "
                      "ORDER BY id)"),
            "10.0.0.1:4001@1=queued 10_0_0_1:4001@2=review abcd@1=queued");
  // Lists endpoints without the node part, and only those with an item still waiting, so the one
  // in review is absent.
  auto endpoints = fingerprints::endpoints_with_waiting_items(site.db);
  EXPECT_EQ(endpoints.value(), (std::vector<std::string>{"10.0.0.1:4001", "abcd"}));
}

// A round hands an endpoint to a worker only while none runs there; once that worker has ended,
// an item queued later gets a new one.
TEST(FingerprintJobs, SupervisorStartsANewWorkerAfterTheLastOneEnded) {
  FpSite site;
  const db::Connect connect = schema::connector(site.path);
  workers::RunningSet running;
  std::vector<std::string> started;
  std::vector<std::thread> threads;
  // Stands in for the thread start of the service and records each endpoint handed out. The
  // endpoint is captured by value since the thread can outlive this call; connect and running are
  // captured by reference, so join_all() must run before they go out of scope.
  const auto start = [&](const std::string& endpoint) {
    started.push_back(endpoint);
    threads.emplace_back([&connect, &running, endpoint] { fingerprints::fingerprint_job_worker(connect, endpoint, running); });
  };
  const auto join_all = [&] {
    for (auto& t : threads) t.join();
    threads.clear();
  };

  const auto capture = site.job(fingerprints::kModeCapture, {site.source}, {1, 2, 3});
  // Two rounds directly after each other must start one worker. The second finds the endpoint
  // still in the running set, or finds no waiting item if the worker was that quick.
  fingerprints::supervise_fingerprint_jobs_once(connect, running, start);
  fingerprints::supervise_fingerprint_jobs_once(connect, running, start);
  join_all();
  EXPECT_EQ(started, std::vector<std::string>{site.ep});
  // Read after the join, so the worker has certainly ended and must have removed its endpoint.
  // Without that removal the next job would never get a worker.
  EXPECT_FALSE(running.contains(site.ep));
  EXPECT_EQ(site.state(capture, 3, site.source), "verified 已保存 2 枚原廠範本");

  const auto copy = site.job(fingerprints::kModeCopy, {site.target}, {1});
  fingerprints::supervise_fingerprint_jobs_once(connect, running, start);
  join_all();
  EXPECT_EQ(started, (std::vector<std::string>{site.ep, site.ep}));
  EXPECT_EQ(site.state(copy, 1, site.target), "verified 已派送並讀回核對相符（2 枚）");
  // Nothing is waiting now, so this round starts no worker and leaves no thread to join.
  fingerprints::supervise_fingerprint_jobs_once(connect, running, start);
  EXPECT_EQ(started.size(), 2u);
}

TEST(FingerprintJobs, DeviceKeysSplitAtTheLastAt) {
  EXPECT_EQ(fingerprints::split_device_key("b2/10.0.0.1:4001@+12")->address, "b2/10.0.0.1:4001");
  // 255 is the highest node accepted; 256 is among the refused keys below.
  EXPECT_EQ(fingerprints::split_device_key("COM3@255")->node, 255);
  // In turn: no separator, a node above 255, an empty node, a node that is not a number, and a
  // negative one.
  for (const char* bad : {"COM3", "COM3@256", "COM3@", "COM3@x1", "COM3@-1"}) {
    EXPECT_FALSE(fingerprints::split_device_key(bad).has_value()) << bad;
  }
}

}  // namespace
