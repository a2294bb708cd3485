/*
 * Repairs item states left by the previous run, then loops for ever, starting a worker thread for
 * each endpoint that has queued items and no worker yet. Recovery runs before the first worker
 * starts, so an item found running then belongs to no live worker. The supervisor and its detached
 * workers share the RunningSet, which decides whether an endpoint needs a worker. Each round opens
 * its own connections and ends with a short pause.
 */
#include "jobs/apply_queue.h"

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "db/settings.h"
#include "jobs/apply_executor.h"
#include "jobs/apply_supervisor.h"
#include "jobs/item_states.h"
#include "jobs/leaver_jobs.h"

namespace jobs {
namespace {

constexpr const char* kRecoveryFailedLine = "套用工作恢復失敗：{}\n";
constexpr const char* kWorkerStartFailedLine = "套用工作失敗（{}）：{}\n";
constexpr auto kSupervisorPause = std::chrono::milliseconds(500);
constexpr const char* kLeaversFailedLine = "離職人員的卡機工作排入失敗：{}\n";

// Messages of items whose write may have reached the card machine.
constexpr std::array<std::string_view, 7> kUnknownOutcomePhrases{
    "未取得人員參數寫入確認", "寫入結果不明", "讀回核對失敗", "人員參數讀回不符",
    "別名讀回失敗",           "別名讀回與寫入不符", "尚未讀回驗證"};
constexpr std::string_view kClearRestartText = "服務重新啟動時正在移除，還沒確認；再按一次「同步卡機」";
constexpr std::string_view kWriteRestartText =
    "服務重新啟動時正寫入資料，無法確認卡機是否收到。請按「再確認一次」；不要直接重新套用。";
// Compared with the start of stored messages during recovery, so it must stay the same as the text
// paused items were stored with.
constexpr std::string_view kOfflinePausedPrefix = "卡機離線／等待同步：";
constexpr std::string_view kOfflineSkippedText =
    "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。";
constexpr std::string_view kStoppedSkippedText = "這次同步已停止，尚未傳送；再按「同步卡機」會重新讀卡機比對。";
constexpr std::string_view kBeforeWritePrefix = "寫入前";
constexpr std::string_view kNotWrittenPhrase = "未寫入";

void error_line(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// The statements select by state and build on each other, so their order matters. The first
// failure ends recovery with a refusal, and the steps after it do not run.
base::Outcome<void> recover_apply_queue(db::Db& db) {
  const std::string now = db::utc_now_text();
  const auto& p = kUnknownOutcomePhrases;
  // Failed items whose message leaves the write in doubt go to review. The seven instr tests and
  // the parameters ?2 to ?8 match the phrase array one to one, so a new phrase needs a new test
  // and argument here.
  if (auto s = db.run("UPDATE apply_items SET state='review',updated_at=?1 WHERE state='failed' AND "
                      "(instr(msg,?2)>0 OR instr(msg,?3)>0 OR instr(msg,?4)>0 OR instr(msg,?5)>0 OR "
                      "instr(msg,?6)>0 OR instr(msg,?7)>0 OR instr(msg,?8)>0)",
                      now, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
      !s)
    return db::refused(s.error());
  // Must come before the next update, which takes all remaining running items: an interrupted
  // clear becomes failed and may be requested again, while an interrupted write must wait in
  // review.
  if (auto s = db.run("UPDATE apply_items SET state='failed',msg=?2,updated_at=?1 "
                      "WHERE state='running' AND kind='clear'",
                      now, kClearRestartText);
      !s)
    return db::refused(s.error());
  if (auto s = db.run("UPDATE apply_items SET state='review',msg=?2,updated_at=?1 WHERE state='running'", now,
                      kWriteRestartText);
      !s)
    return db::refused(s.error());
  // A write that never got its verdict cannot be proven: without this the attempt stays pending
  // for ever and keeps the card machine from being re-keyed or deleted.
  if (auto s = db.run("UPDATE device_upload_attempts SET state='unverified',finished_at=?1 WHERE state='pending'",
                      now);
      !s)
    return db::refused(s.error());
  // Picks out the items paused for an offline card machine while they are still paused. The later
  // update over all paused items would otherwise give them the general "stopped" message.
  if (auto s = db.run("UPDATE apply_items SET state='skipped',msg=?2,updated_at=?1 WHERE state='paused' "
                      "AND substr(msg,1,length(?3))=?3",
                      now, kOfflineSkippedText, kOfflinePausedPrefix);
      !s)
    return db::refused(s.error());
  if (auto r = reconcile_verified_items(db, std::nullopt); !r) return db::refused(r.error());
  if (auto s = db.run("UPDATE apply_items SET state='skipped',msg=?2,updated_at=?1 WHERE state='paused'", now,
                      kStoppedSkippedText);
      !s)
    return db::refused(s.error());
  // Runs last because the first update may have moved such items to review. A message such as
  // "寫入前讀回核對失敗，未寫入" contains a doubtful phrase, yet its start and its ending say nothing was
  // written, so it returns to failed.
  if (auto s = db.run("UPDATE apply_items SET state='failed',updated_at=?1 WHERE state='review' "
                      "AND substr(msg,1,length(?2))=?2 AND instr(substr(msg,length(?2)+1),?3)>0",
                      now, kBeforeWritePrefix, kNotWrittenPhrase);
      !s)
    return db::refused(s.error());
  return {};
}

// "ep1@3" gives "ep1". A key without "@" is returned whole, since find then answers npos and
// substr takes everything.
std::string endpoint_of(const std::string& device_key) { return device_key.substr(0, device_key.find('@')); }

void supervise_apply_queue_once(const db::Connect& connect, workers::RunningSet& running,
                                const std::function<void(const std::string& endpoint)>& start_worker) {
  // A set, so several card machines behind one endpoint lead to one worker. The connection closes
  // with the block, before workers start; if it cannot be opened or read, nothing starts and the
  // next round tries again.
  std::set<std::string> endpoints;
  {
    auto db = connect();
    if (!db) return;
    auto keys = db->query_rows("SELECT DISTINCT q.device_key FROM apply_items q WHERE q.state='queued'");
    if (keys) {
      for (const auto& row : *keys) endpoints.insert(endpoint_of(row[0].s));
    }
  }
  for (const auto& endpoint : endpoints) {
    if (running.insert(endpoint)) start_worker(endpoint);
  }
}

void apply_queue_supervisor(db::Connect connect) {
  if (auto db = connect()) {
    if (auto r = recover_apply_queue(*db); !r) error_line(fmt::format(kRecoveryFailedLine, r.error().text));
  }
  // Shared with every worker it starts, so it outlives them all.
  auto running = std::make_shared<workers::RunningSet>();
  auto start = [&connect, running](const std::string& endpoint) {
    try {
      // The thread copies what it captures because it is detached and runs on after this call has
      // returned; a reference to endpoint would dangle.
      std::thread([connect, endpoint, running] {
        workers::apply_worker(connect, endpoint, *running, apply_next_item);
      }).detach();
    } catch (const std::system_error& e) {
      // The endpoint was entered before the thread existed. Leaving it there would make later
      // rounds believe a worker is running and its items would wait for ever.
      running->remove(endpoint);
      error_line(fmt::format(kWorkerStartFailedLine, endpoint, e.what()));
    }
  };
  for (;;) {
    // Done before the look at the queue, so items queued for leavers can get a worker in the same
    // round. A failure is only printed and the loop carries on.
    if (auto db = connect()) {
      if (auto r = queue_leaver_jobs(*db); !r) error_line(fmt::format(kLeaversFailedLine, r.error().text));
    }
    supervise_apply_queue_once(connect, *running, start);
    std::this_thread::sleep_for(kSupervisorPause);
  }
}

}  // namespace jobs
