#include "cli/device_verbs.h"

#include <fmt/format.h>

#include "cli/args.h"
#include "protocol/events.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/persons.h"
#include "text/big5.h"

namespace cli {
namespace {

constexpr std::uint8_t kCmdPoll = 0x18;
constexpr std::uint8_t kCmdEvent = 0x25;

constexpr const char* kTxPoll = "TX poll  : {}\n";
constexpr const char* kRxPoll = "RX       : {}\n";
constexpr const char* kRx = "RX: {}\n";
constexpr const char* kDecodeFailed = "  解析失敗: {}\n";
constexpr const char* kEcho = "  echo func=0x{:02X}  source-node={}\n";
constexpr const char* kEventLine = "  {}\n";
constexpr const char* kNoEvent = "  無事件可解（ACK / 無紀錄）\n";
constexpr const char* kQueueLine = "  事件數={}  inPtr={}  outPtr={}\n";
constexpr const char* kNotQueue = "  非佇列狀態回應 (func=0x{:02X})\n";
constexpr const char* kSlotLine =
    "  位址 {} · 卡號 {}:{:05} (0x{:08X}) · PIN {} · Mode 0x{:02X} · Zone 0x{:02X} · 門 0x{:04X} · 期限 "
    "20{:02}-{:02}-{:02} · Level 0x{:02X} · Option 0x{:02X}{}\n";
constexpr const char* kEmptyMark = "  [空槽]";
constexpr const char* kSetUserTx = "⚠️ 寫入控制器 TX(0x83): {}\n";
constexpr const char* kReplyLine = "  回應 func=0x{:02X} → {}\n";
constexpr const char* kSetUserReadBack = "  讀回{}\n";
constexpr const char* kBefore = "寫入前：Mode 0x{:02X} · Zone 0x{:02X} · 門 0x{:04X} · Level 0x{:02X} · Option 0x{:02X}\n";
constexpr const char* kAfter =
    "寫入後：Mode 0x{:02X} · Zone 0x{:02X} · 門 0x{:04X} · Level 0x{:02X} · Option 0x{:02X} · ACK {} · 讀回{}\n";
constexpr const char* kMatches = "相符";
constexpr const char* kDiffers = "不符：{}";
constexpr const char* kNoRecordNotWritten = "讀回筆數為 0；未寫入";
constexpr const char* kEmptyNotWritten = "這個位置是空的；未寫入";
constexpr const char* kNoRecord = "讀回筆數為 0";
constexpr const char* kNotVerified = "未完成核對；未自動重送";
constexpr const char* kUploadNotVerified = "上傳未完成核對，請依階段結果處理";
constexpr const char* kAliasLine = "  位址 {} · 別名 {} · hex {}\n";
constexpr const char* kClearLine = "清除(無效化+清別名) 位址 {}: {}\n";
constexpr const char* kClearBothAck = "兩段皆 ACK ✓";
constexpr const char* kClearNotAllAck = "未全部取得 ACK";
constexpr const char* kClearUserBack = "  讀回使用者: {}\n";
constexpr const char* kClearAliasBack = "  讀回別名: {}\n";
constexpr const char* kSlotEmpty = "空槽 ✓";
constexpr const char* kSlotStillSet = "仍有資料 ✗";
constexpr const char* kAliasBlank = "空白 ✓";
constexpr const char* kAliasStillSet = "仍有別名 ✗";
constexpr const char* kClearNoAck = "清除未全部取得 ACK";
// The acknowledgements prove only that the frames arrived; the read-back proves the slot is empty.
constexpr const char* kClearNotHeld = "清除後讀回未確認為空；未自動重送";

bool empty_person_slot(const protocol::DeviceUserE& r) { return r.card_tag == 0 && r.pin == 0 && r.flags < 0x40; }

std::string joined_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& label : labels) out += (out.empty() ? "" : "、") + label;
  return out;
}

std::string read_back_text(const std::vector<std::string>& differences) {
  return differences.empty() ? std::string(kMatches) : fmt::format(kDiffers, joined_labels(differences));
}

// The person a test write sends: every door, no time zone, no expiry, no flags.
protocol::CtrlUser test_person(std::uint16_t position, std::uint32_t card, std::uint16_t pin) {
  protocol::CtrlUser u;
  u.user_addr = position;
  u.card_tag = card;
  u.pin = pin;
  u.access_mode = 2;
  u.doors = 0xFFFF;
  return u;
}

struct PersonArgs {
  std::uint16_t position = 0;
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
};

std::expected<PersonArgs, std::string> parse_person_args(const Args& rest) {
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  auto card = parse_card_arg(rest[3]);
  if (!card) return std::unexpected(card.error());
  auto pin = required_number(rest, 4, 0xFFFF);
  if (!pin) return std::unexpected(pin.error());
  return PersonArgs{static_cast<std::uint16_t>(*position), *card, static_cast<std::uint16_t>(*pin)};
}

// The E series' packing of a slot read back into the record that writes it again unchanged.
protocol::CtrlUser person_from_slot(std::uint16_t position, const protocol::DeviceUserE& r) {
  protocol::CtrlUser u;
  u.user_addr = position;
  u.card_tag = r.card_tag;
  u.pin = r.pin;
  u.access_mode = static_cast<std::uint8_t>(r.flags >> 6);
  u.patrol = r.flags & 0x20;
  u.fp_card_omit = r.flags & 0x10;
  u.card_fp_omit = r.flags & 0x08;
  u.expire_enable = r.flags & 0x04;
  u.guest = r.flags & 0x02;
  u.pwd_change = r.flags & 0x01;
  u.zone = r.zone & 0x3F;
  u.doors = r.doors;
  u.expire = r.expire;
  u.level = static_cast<std::uint8_t>(r.level_zone2 >> 6);
  u.zone2 = r.level_zone2 & 0x3F;
  u.antipassback = r.antipassback & 0x80;
  return u;
}

// The PIN sits at bytes 17-18 of a one-person 0x83 frame; the check bytes at the end would give it
// away too, so both are masked once there is a PIN.
constexpr std::size_t kPinInPersonFrame = 17;
std::string frame_text_without_pin(const protocol::Bytes& frame, std::uint16_t pin) {
  if (pin == 0 || frame.size() < kPinInPersonFrame + 4) return bytes_text(frame);
  const std::string head = bytes_text_masked(protocol::ByteView(frame).first(frame.size() - 2), kPinInPersonFrame, 2);
  return head + " ** **";
}

bool acknowledged(const protocol::Bytes& reply) {
  auto frame = protocol::decode_short_frame(reply);
  return frame && frame->code() == protocol::kReplyAck;
}

}  // namespace

std::expected<Target, std::string> parse_target(const Args& rest) {
  auto node = parse_node_arg(rest[1]);
  if (!node) return std::unexpected(node.error());
  return Target{cli_endpoint(rest[0]), static_cast<std::uint8_t>(*node)};
}

std::uint64_t optional_number(const Args& rest, std::size_t index, std::uint64_t max, std::uint64_t fallback) {
  if (rest.size() <= index) return fallback;
  auto v = parse_decimal(rest[index], max);
  return v ? *v : fallback;
}

std::expected<std::uint64_t, std::string> required_number(const Args& rest, std::size_t index, std::uint64_t max) {
  return parse_decimal(rest[index], max);
}

VerbResult poll_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto frame = protocol::encode_short_frame(t->node, kCmdPoll, {});
  fmt::print(io.out, kTxPoll, bytes_text(frame));
  auto reply = protocol::device_exchange_locked(t->endpoint, frame);
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kRxPoll, bytes_text(*reply));
  auto decoded = protocol::decode_short_frame(*reply);
  if (!decoded) {
    fmt::print(io.out, kDecodeFailed, protocol::frame_error_text(decoded.error()));
  } else {
    fmt::print(io.out, kEcho, decoded->code(), decoded->data.empty() ? 0 : decoded->data[0]);
  }
  return {};
}

VerbResult events_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto reply = protocol::device_exchange_locked(t->endpoint, protocol::encode_short_frame(t->node, kCmdEvent, {}));
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kRx, bytes_text(*reply));
  auto decoded = protocol::decode_short_frame(*reply);
  std::optional<protocol::EventRecord> event;
  if (decoded) event = protocol::parse_event_record(*decoded);
  if (event) fmt::print(io.out, kEventLine, protocol::event_text(*event));
  else fmt::print(io.out, "{}", kNoEvent);
  return {};
}

VerbResult status_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const std::uint8_t all[] = {0xFF, 0xFF, 0xFF};
  auto reply = protocol::device_exchange_locked(t->endpoint, protocol::encode_short_frame(t->node, kCmdEvent, all));
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kRx, bytes_text(*reply));
  auto decoded = protocol::decode_short_frame(*reply);
  if (!decoded) return {};
  if (auto status = protocol::parse_queue_status(*decoded))
    fmt::print(io.out, kQueueLine, status->event_count, status->inPtr, status->outPtr);
  else
    fmt::print(io.out, kNotQueue, decoded->code());
  return {};
}

VerbResult get_user_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto count = optional_number(rest, 3, 0xFF, 1);
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  auto records = protocol::read_person_records(t->endpoint, t->node, static_cast<std::uint16_t>(*position), count);
  if (!records) return std::unexpected(records.error().message);
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto& r = (*records)[i];
    fmt::print(io.out, kSlotLine, *position + i, r.card_tag >> 16, r.card_tag & 0xFFFF, r.card_tag,
               masked_secret(r.pin), r.flags, r.zone, r.doors, r.expire[0], r.expire[1], r.expire[2], r.level_zone2,
               r.antipassback, empty_person_slot(r) ? kEmptyMark : "");
  }
  return {};
}

VerbResult set_user_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto p = parse_person_args(rest);
  if (!p) return std::unexpected(p.error());
  const auto record = test_person(p->position, p->card, p->pin);
  const auto frame = protocol::encode_single_person(t->node, record);
  fmt::print(io.out, kSetUserTx, frame_text_without_pin(frame, p->pin));
  auto reply = protocol::device_exchange_locked(t->endpoint, frame);
  if (!reply) return std::unexpected(reply.error().message);
  fmt::print(io.out, kRx, bytes_text(*reply));
  auto decoded = protocol::decode_short_frame(*reply);
  if (decoded) fmt::print(io.out, kReplyLine, decoded->code(), reply_code_label(decoded->code()));
  // The write counts only once the slot reads back as written, as for upload-user.
  auto after = protocol::read_person_records(t->endpoint, t->node, p->position, 1);
  if (!after) return std::unexpected(after.error().message);
  if (after->empty()) return std::unexpected(std::string(kNoRecord));
  const auto differences = protocol::diff_device_user_fields(record, after->front());
  fmt::print(io.out, kSetUserReadBack, read_back_text(differences));
  if (!decoded || decoded->code() != protocol::kReplyAck || !differences.empty())
    return std::unexpected(std::string(kNotVerified));
  return {};
}

VerbResult set_doors_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  std::string_view doors_text = rest[3];
  if (doors_text.starts_with("0x")) doors_text.remove_prefix(2);
  if (doors_text.starts_with("0X")) doors_text.remove_prefix(2);
  auto doors = parse_hex(doors_text, 0xFFFF);
  if (!doors) return std::unexpected(doors.error());
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  std::optional<std::uint8_t> zone;
  if (rest.size() > 4) {
    auto z = required_number(rest, 4, 0xFF);
    if (!z) return std::unexpected(z.error());
    zone = static_cast<std::uint8_t>(*z);
  }
  const auto pos = static_cast<std::uint16_t>(*position);

  auto before = protocol::read_person_records(t->endpoint, t->node, pos, 1);
  if (!before) return std::unexpected(before.error().message);
  if (before->empty()) return std::unexpected(std::string(kNoRecordNotWritten));
  const auto& b = before->front();
  if (empty_person_slot(b)) return std::unexpected(std::string(kEmptyNotWritten));
  fmt::print(io.out, kBefore, b.flags, b.zone, b.doors, b.level_zone2, b.antipassback);

  auto record = person_from_slot(pos, b);
  record.doors = static_cast<std::uint16_t>(*doors);
  if (zone) record.zone = *zone;
  auto reply = protocol::device_exchange_locked(t->endpoint, protocol::encode_single_person(t->node, record));
  if (!reply) return std::unexpected(reply.error().message);
  const bool acked = acknowledged(*reply);

  auto after = protocol::read_person_records(t->endpoint, t->node, pos, 1);
  if (!after) return std::unexpected(after.error().message);
  if (after->empty()) return std::unexpected(std::string(kNoRecord));
  const auto& a = after->front();
  const auto differences = protocol::diff_device_user_fields(record, a);
  fmt::print(io.out, kAfter, a.flags, a.zone, a.doors, a.level_zone2, a.antipassback, acked ? "有" : "無",
             read_back_text(differences));
  if (!acked || !differences.empty()) return std::unexpected(std::string(kNotVerified));
  return {};
}

VerbResult upload_user_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto p = parse_person_args(rest);
  if (!p) return std::unexpected(p.error());
  const auto outcome =
      protocol::upload_person_to_device(t->endpoint, t->node, test_person(p->position, p->card, p->pin), rest[5]);
  fmt::print(io.out, "{}\n", protocol::describe_user_upload_outcome(outcome));
  if (!protocol::upload_outcome_verified(outcome)) return std::unexpected(std::string(kUploadNotVerified));
  return {};
}

VerbResult get_alias_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  const auto count = optional_number(rest, 3, 0xFF, 1);
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  auto names = protocol::read_aliases(t->endpoint, t->node, static_cast<std::uint16_t>(*position), count);
  if (!names) return std::unexpected(names.error().message);
  for (std::size_t i = 0; i < names->size(); ++i) {
    const auto& raw = (*names)[i];
    std::string name = text::big5_decode(raw.data(), raw.size());
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    fmt::print(io.out, kAliasLine, *position + i, name, bytes_text(raw));
  }
  return {};
}

VerbResult clear_user_verb(const Args& rest, Io& io) {
  auto t = parse_target(rest);
  if (!t) return std::unexpected(t.error());
  auto position = required_number(rest, 2, 0xFFFF);
  if (!position) return std::unexpected(position.error());
  const auto pos = static_cast<std::uint16_t>(*position);
  const bool ok = protocol::clear_device_user(t->endpoint, t->node, pos);
  fmt::print(io.out, kClearLine, pos, ok ? kClearBothAck : kClearNotAllAck);
  bool held = true;
  auto slot = protocol::read_person_records(t->endpoint, t->node, pos, 1);
  if (slot && !slot->empty()) {
    const bool empty = empty_person_slot(slot->front());
    fmt::print(io.out, kClearUserBack, empty ? kSlotEmpty : kSlotStillSet);
    held = held && empty;
  } else {
    held = false;
  }
  auto name = protocol::read_aliases(t->endpoint, t->node, pos, 1);
  if (name && !name->empty()) {
    bool blank = true;
    for (auto byte : name->front()) blank = blank && (byte == 0x00 || byte == 0x20);
    fmt::print(io.out, kClearAliasBack, blank ? kAliasBlank : kAliasStillSet);
    held = held && blank;
  } else {
    held = false;
  }
  if (!ok) return std::unexpected(std::string(kClearNoAck));
  if (!held) return std::unexpected(std::string(kClearNotHeld));
  return {};
}

}  // namespace cli
