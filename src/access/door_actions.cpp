#include "access/door_actions.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "access/door_commands.h"
#include "base/json.h"
#include "devices/live_state.h"
#include "devices/positions.h"
#include "protocol/branch_link.h"
#include "protocol/device_params.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace access_rights {
namespace {

using base::json::Value;
using protocol::Bytes;

constexpr std::string_view kNotActive = "指定卡機不在目前設定內";
constexpr std::string_view kModelUnconfirmed = "設備型號未確認；遠端操作未送出";
constexpr std::string_view kBadPort = "門別無效；未開門";
constexpr std::string_view kHWgRefused = "H 系列目前只支援主門單次脈衝；未送出命令";
constexpr std::string_view kBadAction = "操作無效；未送出命令";
constexpr std::string_view kOpenLogFailed = "無法寫入開門紀錄；未送出命令";
constexpr std::string_view kModeLogFailed = "無法寫入操作紀錄；未送出命令";
constexpr std::string_view kHeldUnreadable = "無法讀取常開狀態";
constexpr std::string_view kMainDoor = "主門";
constexpr std::string_view kWgDoor = "WG";
constexpr std::string_view kHoldDoor = "主門・常開";
constexpr std::string_view kCloseDoor = "主門・關門";
constexpr std::string_view kOpenSentH = "H 系列單門開門命令已送出";
constexpr std::string_view kCommandSent = "命令已送出";
constexpr std::string_view kHOpenEof = "H 系列開門命令已送出，但連線結束前未收到可核對的回覆；不可自動重送";
constexpr std::string_view kHOpenTimeout = "H 系列開門命令已送出，但逾時未收到可核對的回覆；結果不明，不可自動重送";
constexpr std::string_view kHOpenOverflow = "H 系列回覆串流超過安全上限；開門結果不明，不可自動重送";
constexpr std::string_view kHOpenReadFailed = "H 系列開門命令已送出，但讀取回覆失敗；結果不明，不可自動重送：";
constexpr std::string_view kEOpenFailed = "沒拿到卡機回覆，命令可能已送達：請先確認現場門鎖，不要連續重試（{}）";
constexpr std::string_view kOpenSentE = "已送出遠端開門（{}）";
constexpr std::string_view kModeConfirmed = "已送出「{}」，讀回狀態相符";
constexpr std::string_view kReplied = "且卡機有回覆";
constexpr std::string_view kNotReplied = "、卡機未回覆";
constexpr std::string_view kReadbackFailed = "，但讀回狀態失敗；結果不明，不可自動重送：";
constexpr std::string_view kHStatusMismatch = "命令已送出，但讀回狀態不符（狀態位元組 0x{:02X}）；結果不明，不可自動重送";
constexpr std::string_view kEArmUnseen = "；E 系列讀回狀態看不到警戒，請在進出紀錄確認是否出現「保全｜{}」，不可自動重送";
constexpr std::string_view kEMainStill = "，但讀回主門{}；結果不明，不可自動重送";
constexpr std::string_view kStillLocked = "仍是上鎖";
constexpr std::string_view kStillOpen = "仍是開門中";

constexpr std::uint8_t kActionOpen = 0x84;
constexpr auto kSettleWait = std::chrono::milliseconds(150);

enum class Family { E, H };

struct Target {
  devices::ActiveDevice device;
  std::string key;
  Family family = Family::E;
};

// A mode action: what it sends, how it is recorded and what its read-back must show.
struct ModeAction {
  std::string_view name;
  std::string_view label;
  std::uint8_t byte;
};
constexpr ModeAction kModeActions[] = {
    {"hold", "常開", 0x82},
    {"close", "關門", 0x83},
    {"arm", "警戒", 0x80},
    {"disarm", "解除警戒", 0x81},
};

std::unexpected<base::Refusal> refusal(std::string_view text) {
  return base::refuse(base::RefusalKind::invalid_input, text);
}

base::Outcome<Target> find_target(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                               std::string_view key) {
  auto device = devices::find_active_device(active, key);
  if (!device) return refusal(kNotActive);
  auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", key);
  if (!model || !*model || (**model != "E" && **model != "H")) return refusal(kModelUnconfirmed);
  return Target{*device, std::string(key), **model == "H" ? Family::H : Family::E};
}

// The answer's members, then "status" with the status object (its members keep the order the
// console reads them in).
// An answer of "ok":true and these members; a command sent but not confirmed is audited as such.
base::Document done_answer(base::json::Members members, base::AuditOutcome outcome = base::AuditOutcome::ok) {
  base::Document d = base::answer_with_ok(true, base::json::ordered(std::move(members)));
  d.outcome = outcome;
  return d;
}

base::Document with_status(base::json::Members members, Value status) {
  members.emplace_back("status", std::move(status));
  return done_answer(std::move(members));
}

Bytes door_frame(const Target& t, std::uint8_t action, std::uint8_t door) {
  if (t.family == Family::H) return devices::encode_door_command_one(t.device.node, action);
  return devices::encode_door_command(t.device.node, action, door);
}

// The E-series reply to a door command or status query, decoded as the node's I/O status.
base::IoResult<protocol::IoStatus> e_reply_status(const Target& t, const Bytes& request) {
  auto reply = protocol::exchange_diagnosed(t.device.address, request);
  if (!reply) return std::unexpected(reply.error());
  auto frame = protocol::check_param_reply(*reply);
  if (!frame) return std::unexpected(frame.error());
  auto status = protocol::parse_io_status(*frame, t.device.node);
  if (!status) return std::unexpected(base::invalid_data_error(std::string(protocol::kIoBadReplyText)));
  return *status;
}

// Why an H-series exchange left its reply unproven, as the text the console shows; none when it
// ended on a reply from the node.
std::optional<std::string> h_exchange_problem(const base::IoResult<protocol::TransportReply>& reply) {
  if (!reply) return reply.error().message;
  switch (reply->end) {
    case protocol::TransportReply::End::Done: return std::nullopt;
    case protocol::TransportReply::End::Eof: return std::string(kHOpenEof);
    case protocol::TransportReply::End::Timeout: return std::string(kHOpenTimeout);
    case protocol::TransportReply::End::Overflow: return std::string(kHOpenOverflow);
    case protocol::TransportReply::End::Failed: return std::string(kHOpenReadFailed) + reply->message;
  }
  return std::nullopt;
}

base::IoResult<protocol::TransportReply> h_exchange(const Target& t, const Bytes& request) {
  return protocol::branch_tunnel_exchange(t.device.address, request, protocol::kExchangeTimeout,
                                          protocol::ReplyEnd::h_open(t.device.node));
}

void settle(db::Db& db, std::int64_t row, std::string_view state, std::string_view detail) {
  (void)access_rights::update_door_command(db, row, state, detail);
}

std::string flattened(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
    if (c == '\n') c = ' ';
  }
  return text;
}

base::Outcome<base::Document> open_door(db::Db& db, const Target& t, std::optional<std::uint8_t> port,
                                        std::int64_t actor_id, std::string_view actor_name) {
  if (!port || *port > 1) return refusal(kBadPort);
  const std::uint8_t door = *port;
  if (t.family == Family::H && door == 1) return refusal(kHWgRefused);
  const std::string_view door_text = door == 1 ? kWgDoor : kMainDoor;
  auto row = access_rights::insert_door_command(db, t.key, t.device.node, door_text, actor_id, actor_name);
  if (!row) return refusal(kOpenLogFailed);
  const Bytes request = door_frame(t, kActionOpen, door);

  if (t.family == Family::E) {
    base::IoResult<protocol::IoStatus> status = [&] {
      auto lock = protocol::device_session(t.device.address);
      std::lock_guard hold(*lock);
      return e_reply_status(t, request);
    }();
    if (!status) {
      settle(db, *row, "failed", status.error().message);
      return refusal(fmt::format(kEOpenFailed, status.error().message));
    }
    settle(db, *row, "confirmed", "");
    return with_status({{"msg", fmt::format(kOpenSentE, door_text)}}, protocol::io_status_value(*status));
  }

  std::optional<std::string> problem = [&] {
    auto lock = protocol::device_session(t.device.address);
    std::lock_guard hold(*lock);
    return h_exchange_problem(h_exchange(t, request));
  }();
  if (!problem) {
    settle(db, *row, "confirmed", "");
    return done_answer({{"confirmed", true}, {"msg", kOpenSentH}});
  }
  if (problem->find(kCommandSent) != std::string::npos) {
    settle(db, *row, "sent_unconfirmed", *problem);
    return done_answer({{"confirmed", false}, {"msg", kOpenSentH}}, base::AuditOutcome::sent_unconfirmed);
  }
  settle(db, *row, "failed", *problem);
  return refusal(*problem);
}

// What a mode action came to: confirmed with the status read back, or unproven with its message.
struct ModeOutcome {
  bool confirmed = false;
  std::string message;  // unproven
  Value status;         // confirmed: the status object
  bool exchange_failed = false;  // H: the exchange itself failed; the message is its error
};

ModeOutcome run_h_mode(const Target& t, const ModeAction& a) {
  auto reply = h_exchange(t, door_frame(t, a.byte, 0));
  if (!reply) return {false, reply.error().message, {}, true};
  const std::string_view wording = reply->end == protocol::TransportReply::End::Done ? kReplied : kNotReplied;
  std::this_thread::sleep_for(kSettleWait);
  auto status = protocol::read_h_door_status(t.device.address, t.device.node);
  if (!status) return {false, std::string(kCommandSent) + std::string(wording) + std::string(kReadbackFailed) + status.error().message};
  const bool latched = (*status & 0x40) != 0, armed = (*status & 0x10) != 0;
  bool match = false;
  if (a.name == "hold") match = latched;
  if (a.name == "close") match = !latched;
  if (a.name == "arm") match = armed;
  if (a.name == "disarm") match = !armed;
  if (!match) return {false, fmt::format(kHStatusMismatch, *status)};
  devices::record_door_hold_state(t.key, latched);
  return {true, {}, protocol::relay_status_value(*status)};
}

ModeOutcome run_e_mode(const Target& t, const ModeAction& a) {
  // The reply only chooses the wording: the door state is proven by the read-back.
  const bool replied = e_reply_status(t, door_frame(t, a.byte, 0)).has_value();
  const std::string wording = std::string(kCommandSent) + std::string(replied ? kReplied : kNotReplied);
  if (a.name == "arm" || a.name == "disarm") {
    return {false, wording + fmt::format(kEArmUnseen, a.name == "arm" ? "啟用" : "解除")};
  }
  std::this_thread::sleep_for(kSettleWait);
  auto status = protocol::read_io_status(t.device.address, t.device.node);
  if (!status) return {false, wording + std::string(kReadbackFailed) + status.error().message};
  const bool want_locked = a.name == "close";
  if (status->main_relay != want_locked) {
    return {false, wording + fmt::format(kEMainStill, status->main_relay ? kStillLocked : kStillOpen)};
  }
  devices::record_door_hold_state(t.key, !status->main_relay);
  return {true, {}, protocol::io_status_value(*status)};
}

base::Outcome<base::Document> mode_action(db::Db& db, const Target& t, const ModeAction& a, std::int64_t actor_id,
                                  std::string_view actor_name) {
  const std::string door_text = std::string(kMainDoor) + "・" + std::string(a.label);
  auto row = access_rights::insert_door_command(db, t.key, t.device.node, door_text, actor_id, actor_name);
  if (!row) return refusal(kModeLogFailed);
  ModeOutcome outcome = [&] {
    auto lock = protocol::device_session(t.device.address);
    std::lock_guard hold(*lock);
    return t.family == Family::H ? run_h_mode(t, a) : run_e_mode(t, a);
  }();
  if (outcome.exchange_failed) {
    settle(db, *row, "failed", outcome.message);
    return refusal(outcome.message);
  }
  if (!outcome.confirmed) {
    settle(db, *row, "sent_unconfirmed", outcome.message);
    return done_answer({{"confirmed", false}, {"msg", flattened("「" + std::string(a.label) + "」" + outcome.message)}},
                       base::AuditOutcome::sent_unconfirmed);
  }
  settle(db, *row, "confirmed", "");
  return with_status({{"confirmed", true}, {"msg", fmt::format(kModeConfirmed, a.label)}},
                     std::move(outcome.status));
}

}  // namespace

base::Outcome<base::Document> door_status(db::Db& db, const std::vector<devices::ActiveDevice>& active, std::string_view device) {
  auto target = find_target(db, active, device);
  if (!target) return std::unexpected(target.error());
  const Target& t = *target;
  auto lock = protocol::device_session(t.device.address);
  std::unique_lock hold(*lock);
  if (t.family == Family::H) {
    auto status = protocol::read_h_door_status(t.device.address, t.device.node);
    hold.unlock();
    if (!status) return refusal(status.error().message);
    devices::record_door_hold_state(t.key, (*status & 0x40) != 0);
    return with_status({}, protocol::relay_status_value(*status));
  }
  auto status = protocol::read_io_status(t.device.address, t.device.node);
  hold.unlock();
  if (!status) return refusal(status.error().message);
  // An open door may be a card's pulse rather than a hold: only a locked door is remembered.
  if (status->main_relay) devices::record_door_hold_state(t.key, false);
  return with_status({}, protocol::io_status_value(*status));
}

base::Outcome<base::Document> door_command(db::Db& db, const std::vector<devices::ActiveDevice>& active, const DoorCommand& command,
                                   std::int64_t actor_id, std::string_view actor_name) {
  auto target = find_target(db, active, command.device);
  if (!target) return std::unexpected(target.error());
  const std::string_view action = command.action;
  if (action.empty() || action == "open") return open_door(db, *target, command.port, actor_id, actor_name);
  for (const ModeAction& a : kModeActions) {
    if (a.name == action) return mode_action(db, *target, a, actor_id, actor_name);
  }
  return refusal(kBadAction);
}

base::Outcome<base::Document> door_held_status(db::Db& db) {
  const std::map<std::string, devices::DoorHoldState> memory = devices::door_hold_states();
  auto rows = db.query_rows(
      "SELECT d.device_key,d.name,COALESCE(d.door_name,''),d.node,c.door,c.state,c.created_at,c.actor_name "
      "FROM configured_devices d LEFT JOIN door_commands c ON c.id=(SELECT MAX(id) FROM door_commands "
      "WHERE device_key=d.device_key AND door IN (?1,?2) AND state<>'failed') "
      "WHERE d.retired_at IS NULL ORDER BY d.node",
      kHoldDoor, kCloseDoor);
  if (!rows) return refusal(kHeldUnreadable);
  base::json::Array doors;
  for (const db::Row& r : *rows) {
    const bool has_command = !r[4].is_null();
    const bool hold = has_command && r[4].s == kHoldDoor;
    Value at, actor;
    bool confirmed = false;
    auto remembered = memory.find(r[0].s);
    if (remembered != memory.end() && (!has_command || remembered->second.read_at > r[6].s)) {
      if (!remembered->second.held_open) continue;
      confirmed = true;
      if (hold) at = r[6].s, actor = r[7].s;
    } else {
      if (!hold) continue;
      confirmed = r[5].s == "confirmed";
      at = r[6].s;
      actor = r[7].s;
    }
    doors.push_back(base::json::ordered({{"actor", std::move(actor)},
                                         {"at", std::move(at)},
                                         {"confirmed", confirmed},
                                         {"device", r[0].s},
                                         {"door_name", r[2].s},
                                         {"name", r[1].s},
                                         {"node", r[3].i}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"doors", std::move(doors)}}), 1);
}

}  // namespace access_rights
