#include "protocol/persons.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "protocol/device_session.h"
#include "protocol/reply_check.h"
#include "text/big5.h"

namespace protocol {
namespace {

constexpr const char* kPersonBatchRange = "人員批次筆數必須為 1~9";
constexpr const char* kNameBatchRange = "姓名批次筆數必須為 1~15";
constexpr const char* kNameBatchPositions = "姓名批次超出用戶位置範圍";
constexpr const char* kReadRange = "讀取筆數須為 1~10，且不得超出用戶位置範圍";
constexpr const char* kReadRangeH = "H 系列一次讀取筆數須為 1~4，且不得超出用戶位置範圍";
constexpr const char* kPersonBadReply = "讀回人員的回應種類、來源或筆數不符";
constexpr const char* kPersonBadReplyH = "H 系列人員讀回格式不符";
constexpr const char* kMultiReadBadH = "H 系列一次讀多筆格式不符";
constexpr const char* kMultiReadRefused = "這台卡機不支援一次讀多筆";
constexpr const char* kAliasBadReply = "讀回別名的回應種類或長度不符";
constexpr const char* kAliasEmpty = "別名讀回為空";

constexpr std::size_t kRecordE = 26;
constexpr std::size_t kReadRecordE = 24;
constexpr std::size_t kRecordH = 8;
constexpr std::size_t kNameLen = 16;
constexpr std::size_t kPositions = 65536;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v);
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }

std::uint8_t level_zone2_byte(const CtrlUser& u) {
  return static_cast<std::uint8_t>((u.level << 6) | (u.zone2 & 0x3F));
}

void append_record_e(Bytes& out, const CtrlUser& u) {
  put16(out, u.user_addr);
  put32(out, 0);
  put32(out, u.card_tag);
  put16(out, 0);
  put16(out, u.pin);
  out.push_back(person_flags_byte(u));
  out.push_back(u.zone & 0x3F);
  put16(out, u.doors);
  out.insert(out.end(), u.expire.begin(), u.expire.end());
  out.push_back(level_zone2_byte(u));
  out.push_back(u.antipassback ? 0x80 : 0x00);
  for (int i = 0; i < 3; ++i) out.push_back(0);
}

DeviceUserE decode_record_e(const std::uint8_t* r) {
  DeviceUserE u;
  u.card_tag = be32(r + 4);
  u.pin = be16(r + 10);
  u.flags = r[12];
  u.zone = r[13];
  u.doors = be16(r + 14);
  u.expire = {r[16], r[17], r[18]};
  u.level_zone2 = r[19];
  u.antipassback = r[20];
  return u;
}

DeviceUserH decode_record_h(const std::uint8_t* r) { return DeviceUserH{be32(r), be16(r + 4), r[6], r[7]}; }

bool in_position_range(std::uint16_t first, std::size_t count, std::size_t max_count) {
  return count >= 1 && count <= max_count && std::size_t{first} + count <= kPositions;
}

Bytes read_request(std::uint8_t node, std::uint16_t first, std::size_t count) {
  Bytes data;
  put16(data, first);
  data.push_back(static_cast<std::uint8_t>(count));
  return encode_short_frame(node, kCmdPersonRead, data);
}


// Endpoints whose multi-record H read came back unusable, for the life of the process.
std::mutex multi_read_mutex;
std::set<std::string, std::less<>> multi_read_refused;

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Removes trailing white space from valid UTF-8.
void trim_end_utf8(std::string& s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + start);
    const std::size_t n = s.size() - start;
    std::uint32_t cp = p[0];
    if (n == 2) cp = (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (n == 3) cp = (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    if (n == 4) cp = (p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    if (!is_white_space(cp)) return;
    s.resize(start);
  }
}

}  // namespace

std::uint8_t person_flags_byte(const CtrlUser& u) {
  return static_cast<std::uint8_t>((u.access_mode & 0x03) << 6 | (u.patrol ? 0x20 : 0) | (u.fp_card_omit ? 0x10 : 0) |
                                   (u.card_fp_omit ? 0x08 : 0) | (u.expire_enable ? 0x04 : 0) | (u.guest ? 0x02 : 0) |
                                   (u.pwd_change ? 0x01 : 0));
}

NameField pad_name16(ByteView alias) {
  NameField f;
  f.fill(0x20);
  std::copy_n(alias.begin(), std::min(alias.size(), kNameLen), f.begin());
  return f;
}

// --- Encoders -----------------------------------------------------------------------------------

std::expected<Bytes, std::string> encode_person_batch(std::uint8_t node, std::span<const CtrlUser> users) {
  if (users.empty() || users.size() > 9) return std::unexpected(std::string(kPersonBatchRange));
  Bytes data;
  data.reserve(1 + users.size() * kRecordE);
  data.push_back(static_cast<std::uint8_t>(users.size()));
  for (const auto& u : users) append_record_e(data, u);
  return encode_short_frame(node, kCmdPersonWrite, data);
}

Bytes encode_single_person(std::uint8_t node, const CtrlUser& user) {
  return *encode_person_batch(node, std::span<const CtrlUser>(&user, 1));
}

std::expected<Bytes, std::string> encode_name_batch(std::uint8_t node, std::uint16_t first,
                                                    std::span<const Bytes> aliases) {
  if (aliases.empty() || aliases.size() > 15) return std::unexpected(std::string(kNameBatchRange));
  if (std::size_t{first} + aliases.size() > kPositions) return std::unexpected(std::string(kNameBatchPositions));
  Bytes data{0x00};
  data.reserve(4 + aliases.size() * kNameLen);
  put16(data, first);
  data.push_back(static_cast<std::uint8_t>(aliases.size()));
  for (const auto& a : aliases) {
    const NameField f = pad_name16(a);
    data.insert(data.end(), f.begin(), f.end());
  }
  return encode_short_frame(node, kCmdAlias, data);
}

Bytes encode_single_alias(std::uint8_t node, std::uint16_t position, ByteView alias) {
  const Bytes one(alias.begin(), alias.end());
  return *encode_name_batch(node, position, std::span<const Bytes>(&one, 1));
}

Bytes encode_user_h(std::uint8_t node, std::uint16_t position, const DeviceUserH& u) {
  Bytes data;
  data.reserve(2 + kRecordH);
  put16(data, position);
  put32(data, u.card_tag);
  put16(data, u.pin);
  data.push_back(u.mode);
  data.push_back(u.zone);
  return encode_short_frame(node, kCmdPersonWrite, data);
}

// --- Reads --------------------------------------------------------------------------------------

base::IoResult<std::vector<DeviceUserE>> read_person_batch(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count) {
  if (!in_position_range(first, count, 10)) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kReadRange));
  const Bytes request = read_request(node, first, count);
  return retry_read([&]() -> base::IoResult<std::vector<DeviceUserE>> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = decode_short_frame(*reply);
    if (!frame) return std::unexpected(frame_io_error(frame.error()));
    const Bytes& d = frame->data;
    if (frame->destination() != 0x00 || frame->code() != kReplyData || d.empty() || d[0] != node ||
        d.size() != count * kReadRecordE + 1 || reply->size() != std::size_t{(*reply)[1]} + 2) {
      return std::unexpected(base::invalid_data_error(kPersonBadReply));
    }
    std::vector<DeviceUserE> users;
    users.reserve(count);
    for (std::size_t i = 0; i < count; ++i) users.push_back(decode_record_e(d.data() + 1 + kReadRecordE * i));
    return users;
  });
}

base::IoResult<std::vector<DeviceUserE>> read_person_records(std::string_view endpoint, std::uint8_t node,
                                                       std::uint16_t first, std::size_t count) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_person_batch(endpoint, node, first, count);
}

base::IoResult<std::vector<DeviceUserH>> read_user_batch_h(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count) {
  if (!in_position_range(first, count, 4)) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kReadRangeH));
  const Bytes request = read_request(node, first, count);
  base::IoResult<std::vector<DeviceUserH>> last;
  for (int i = 1; i <= kReadTries; ++i) {
    last = [&]() -> base::IoResult<std::vector<DeviceUserH>> {
      auto reply = exchange_diagnosed(endpoint, request);
      if (!reply) return std::unexpected(reply.error());
      auto frame = decode_short_frame(*reply);
      if (!frame) return std::unexpected(frame_io_error(frame.error()));
      const Bytes& d = frame->data;
      if (frame->destination() != 0x00 || frame->code() != kReplyData || d.empty() || d[0] != node ||
          d.size() != count * kRecordH + 1) {
        if (count > 1) return std::unexpected(base::io_error(base::IoErrorKind::Unsupported, kMultiReadBadH));
        return std::unexpected(base::invalid_data_error(kPersonBadReplyH));
      }
      std::vector<DeviceUserH> users;
      users.reserve(count);
      for (std::size_t k = 0; k < count; ++k) users.push_back(decode_record_h(d.data() + 1 + kRecordH * k));
      return users;
    }();
    if (last) return last;
    // A machine that cannot read several records at once is not asked again.
    if (last.error().kind == base::IoErrorKind::Unsupported) return last;
    std::this_thread::sleep_for(kReadRetryPause);
  }
  return last;
}

base::IoResult<DeviceUserH> read_user_h(std::string_view endpoint, std::uint8_t node, std::uint16_t position) {
  auto users = read_user_batch_h(endpoint, node, position, 1);
  if (!users) return std::unexpected(users.error());
  return users->front();
}

base::IoResult<DeviceUserH> read_device_user(std::string_view endpoint, std::uint8_t node, std::uint16_t position) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_user_h(endpoint, node, position);
}

base::IoResult<std::vector<DeviceUserH>> read_device_users(std::string_view endpoint, std::uint8_t node,
                                                     std::uint16_t first, std::size_t count) {
  if (count > 1) {
    std::lock_guard set_hold(multi_read_mutex);
    if (multi_read_refused.contains(endpoint)) {
      return std::unexpected(base::io_error(base::IoErrorKind::Unsupported, kMultiReadRefused));
    }
  }
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  auto users = read_user_batch_h(endpoint, node, first, count);
  if (!users && users.error().kind == base::IoErrorKind::Unsupported) {
    std::lock_guard set_hold(multi_read_mutex);
    multi_read_refused.emplace(endpoint);
  }
  return users;
}

base::IoResult<std::vector<NameField>> read_alias_batch(std::string_view endpoint, std::uint8_t node, std::uint16_t first,
                                                  std::size_t count) {
  if (!in_position_range(first, count, 10)) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kReadRange));
  Bytes data{0x00};
  put16(data, first);
  data.push_back(static_cast<std::uint8_t>(count));
  const Bytes request = encode_short_frame(node, kCmdAlias, data);
  return retry_read([&]() -> base::IoResult<std::vector<NameField>> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = decode_short_frame(*reply);
    if (!frame) return std::unexpected(frame_io_error(frame.error()));
    const Bytes& d = frame->data;
    // The alias reply carries no source node.
    if (frame->destination() != 0x00 || frame->code() != kReplyData || d.size() != count * kNameLen ||
        reply->size() != std::size_t{(*reply)[1]} + 2) {
      return std::unexpected(base::invalid_data_error(kAliasBadReply));
    }
    std::vector<NameField> fields(count);
    for (std::size_t i = 0; i < count; ++i) std::copy_n(d.begin() + kNameLen * i, kNameLen, fields[i].begin());
    return fields;
  });
}

base::IoResult<std::vector<NameField>> read_aliases(std::string_view endpoint, std::uint8_t node, std::uint16_t first,
                                              std::size_t count) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_alias_batch(endpoint, node, first, count);
}

base::IoResult<std::string> read_alias_text(std::string_view endpoint, std::uint8_t node, std::uint16_t position) {
  auto fields = read_aliases(endpoint, node, position, 1);
  if (!fields) return std::unexpected(fields.error());
  if (fields->empty()) return std::unexpected(base::invalid_data_error(kAliasEmpty));
  const NameField& f = fields->front();
  const auto end = std::find(f.begin(), f.end(), 0x00);
  std::string text = text::big5_decode(f.data(), static_cast<std::size_t>(end - f.begin()));
  trim_end_utf8(text);
  return text;
}

// --- Writes -------------------------------------------------------------------------------------

std::vector<std::string> diff_device_user_fields(const CtrlUser& s, const DeviceUserE& r) {
  std::vector<std::string> labels;
  if (s.card_tag != r.card_tag) labels.emplace_back("卡號");
  if (s.pin != r.pin) labels.emplace_back("密碼");
  if (person_flags_byte(s) != r.flags) labels.emplace_back("管制模式/旗標");
  if ((s.zone & 0x3F) != (r.zone & 0x3F)) labels.emplace_back("時段");
  if (s.doors != r.doors) labels.emplace_back("門組位圖");
  if (s.expire != r.expire) labels.emplace_back("期限");
  if (level_zone2_byte(s) != r.level_zone2) labels.emplace_back("等級/WG時段2");
  if (s.antipassback != ((r.antipassback & 0x80) != 0)) labels.emplace_back("一進一出");
  return labels;
}

PersonUploadResult upload_person_to_device(std::string_view endpoint, std::uint8_t node, const CtrlUser& user,
                                           std::string_view alias_text) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  PersonUploadResult result;
  const WriteAnswer answer = send_write(endpoint, encode_single_person(node, user));
  result.person_refused = answer == WriteAnswer::refused;
  if (answer != WriteAnswer::acknowledged) return result;
  result.person_acked = true;

  const NameField alias = pad_name16(text::big5_encode(alias_text));
  result.alias_acked = send_acknowledged(endpoint, encode_single_alias(node, user.user_addr, alias));

  auto back = read_person_batch(endpoint, node, user.user_addr, 1);
  if (!back) {
    result.check = WriteCheck::ReadbackFailed;
    return result;
  }
  result.labels = diff_device_user_fields(user, back->front());
  result.check = result.labels.empty() ? WriteCheck::Verified : WriteCheck::Mismatch;

  if (result.alias_acked && result.check == WriteCheck::Verified) {
    auto name = read_alias_batch(endpoint, node, user.user_addr, 1);
    if (!name) {
      result.alias_state = kAliasReadFailed;
    } else {
      result.alias_state = name->front() == alias ? kAliasConfirmed : kAliasDiffers;
    }
  }
  return result;
}

bool clear_device_user(std::string_view endpoint, std::uint8_t node, std::uint16_t position) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  CtrlUser empty;
  empty.user_addr = position;
  const bool record = send_acknowledged(endpoint, encode_single_person(node, empty));
  const bool alias = send_acknowledged(endpoint, encode_single_alias(node, position, {}));
  return record && alias;
}

base::IoResult<bool> clear_device_user_slot(std::string_view endpoint, std::uint8_t node, std::uint16_t position) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  if (!send_acknowledged(endpoint, encode_user_h(node, position, DeviceUserH{}))) return false;
  auto back = read_user_h(endpoint, node, position);
  if (!back) return std::unexpected(back.error());
  return *back == DeviceUserH{};
}

bool upload_outcome_verified(const PersonUploadResult& r) {
  return r.check == WriteCheck::Verified && (r.alias_state == kAliasConfirmed || r.alias_state == kAliasUnsupported);
}

std::string describe_user_upload_outcome(const PersonUploadResult& r) {
  switch (r.check) {
    case WriteCheck::NoAck:
      if (r.person_refused) return std::string(kPersonRefusedText);
      return "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。";
    case WriteCheck::ReadbackFailed:
      return std::string("卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位") +
             (r.alias_acked ? "已收到 ACK、尚未讀回驗證" : "未取得確認") + "。請先確認連線，再按「再確認一次」。";
    case WriteCheck::Mismatch: {
      std::string joined;
      for (const auto& label : r.labels) joined += (joined.empty() ? "" : "、") + label;
      return "已讀回卡機資料，發現人員資料與系統不同：" + joined + "。確認後可按「重新寫入資料」。";
    }
    case WriteCheck::Verified:
      break;
  }
  switch (r.alias_state) {
    case kAliasReadFailed: return "人員資料已確認，但姓名欄位讀取失敗。請按「再確認一次」。";
    case kAliasDiffers: return "已讀回卡機資料，發現姓名和系統不同。確認後可按「重新寫入資料」。";
    case kAliasConfirmed: return "人員資料與姓名都已確認寫入；讀回核對相符";
    case kAliasUnsupported: return "人員資料已確認（此卡機不支援顯示姓名）";
    default: return "人員資料已確認，姓名尚未確認寫入；請先按「再確認一次」。";
  }
}

}  // namespace protocol
