#include "cli/machine_admin_verbs.h"

#include <mutex>

#include <fmt/format.h>

#include "cli/args.h"
#include "devices/endpoints.h"
#include "event/receipts.h"
#include "event/transport_health.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "schema/open.h"

namespace cli {
namespace {

constexpr std::uint8_t kCmdEvent = 0x25;
constexpr std::uint64_t kDefaultPolls = 5;
constexpr const char* kStored = "  + {}@{} 事件已落盤\n";
constexpr const char* kIngestSummary = "輪詢 {} 次，新增 {} 筆事件（唯讀；未移除控制器緩衝）\n";

constexpr const char* kMainOptions = "主門選項：一進一出 {} · 強迫開門警報 {} · 開門按鈕 {} · 關門自鎖 {} · 納入考勤 {}\n";
constexpr const char* kDelays = "關門延遲 主 {}s／WG {}s · 警戒延遲 {}s · 警報延遲 {}s · 脅迫密碼 {} · 連續錯誤上鎖 {}\n";
constexpr const char* kStepLine = "{}：{}\n";
constexpr const char* kStepTest = "寫入測試值（切換強迫開門警報、改上鎖次數）";
constexpr const char* kStepRestore = "還原";
constexpr const char* kRestoreDiffers = "還原後與原值不符";
constexpr std::uint8_t kTestLockCount = 9;

// The duress code as asterisks, one per decimal digit.
std::string masked_digits(std::uint32_t value) { return std::string(fmt::format("{}", value).size(), '*'); }

}  // namespace

VerbResult ingest_verb(const Args& rest, Io& io) {
  const std::uint64_t polls = [&] {
    if (rest.size() < 4) return kDefaultPolls;
    auto v = parse_decimal(rest[3], 0xFFFFFFFF);
    return v ? *v : kDefaultPolls;
  }();
  const std::string endpoint = cli_endpoint(rest[1]);
  auto node = parse_node_arg(rest[2]);
  if (!node) return std::unexpected(node.error());
  auto db = schema::open_db(rest[0]);
  if (!db) return std::unexpected(db.error().display());
  const auto n = static_cast<std::uint8_t>(*node);
  const std::string key = devices::format_device_key(endpoint, n);
  const auto request = protocol::encode_short_frame(n, kCmdEvent, {});

  std::uint64_t added = 0;
  for (std::uint64_t i = 0; i < polls; ++i) {
    base::IoResult<protocol::Bytes> reply;
    {
      auto lock = protocol::device_session(endpoint);
      std::lock_guard hold(*lock);
      reply = protocol::exchange_frame(endpoint, request);
    }
    if (!reply) {
      (void)event::record_transport_outcome(*db, key, false, reply.error().message);
      return std::unexpected(reply.error().message);
    }
    auto stored = event::store_event_receipt(*db, endpoint, n, *reply);
    if (!stored) return std::unexpected(stored.error().display());
    if (auto health = event::record_transport_response(*db, key, !reply->empty()); !health)
      return std::unexpected(health.error().display());
    if (*stored) {
      ++added;
      fmt::print(io.out, kStored, endpoint, n);
    }
  }
  fmt::print(io.out, kIngestSummary, polls, added);
  return {};
}

VerbResult options_selftest_verb(const Args& rest, Io& io) {
  const std::string endpoint = cli_endpoint(rest[0]);
  auto node_arg = parse_node_arg(rest[1]);
  if (!node_arg) return std::unexpected(node_arg.error());
  const auto node = static_cast<std::uint8_t>(*node_arg);

  auto original = protocol::read_device_options(endpoint, node);
  if (!original) return std::unexpected(original.error().message);
  const auto& o = *original;
  fmt::print(io.out, kMainOptions, o.main.antipassback, o.main.force_open_alarm, o.main.egress_button, o.main.auto_lock,
             o.main.attendance);
  fmt::print(io.out, kDelays, o.main_close_delay, o.wg_close_delay, o.arm_delay, o.alarm_delay,
             masked_digits(o.duress_code), o.max_error_lock);

  auto test = o;
  test.main.force_open_alarm = !test.main.force_open_alarm;
  test.max_error_lock = o.max_error_lock == kTestLockCount ? kTestLockCount - 1 : kTestLockCount;
  bool all_verified = true;
  const auto step = [&](const char* label, const protocol::DeviceOptions& options) {
    auto outcome = protocol::write_controller_params(endpoint, node, options);
    fmt::print(io.out, kStepLine, label, outcome ? protocol::write_check_text(*outcome) : outcome.error().message);
    all_verified = all_verified && outcome && *outcome == protocol::WriteCheck::Verified;
  };
  step(kStepTest, test);
  // The original goes back whatever the test write gave.
  step(kStepRestore, o);

  auto after = protocol::read_device_options(endpoint, node);
  if (!after) return std::unexpected(after.error().message);
  if (!(*after == o)) return std::unexpected(std::string(kRestoreDiffers));
  if (!all_verified) return std::unexpected(std::string(kSomeNotVerified));
  fmt::print(io.out, "{}", kAllVerified);
  return {};
}

}  // namespace cli
