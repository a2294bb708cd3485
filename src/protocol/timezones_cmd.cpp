#include "protocol/timezones_cmd.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "protocol/device_session.h"
#include "protocol/device_params.h"
#include "protocol/reply_check.h"

namespace protocol {
namespace {

constexpr const char* kZoneTooShort = "時段讀回長度不足";
// Refusals before anything is sent.
constexpr const char* kHZoneIndexRange = "H 系列時段編號須為 1~11；未送出任何資料";
constexpr const char* kHolidayCountRange = "假日最多 120 筆；未送出任何資料";

constexpr std::uint8_t kReadMarker = 0x52;
constexpr std::size_t kZoneRecord = 30;
constexpr std::uint8_t kMaxLinkE = 64;
constexpr std::size_t kHolidayImage = kMaxHolidays * 2;
constexpr int kHolidayChunks = 8;
constexpr auto kHolidayChunkPause = std::chrono::milliseconds(50);

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The 30-byte record with the given link byte.
void append_zone_record(Bytes& out, const DeviceZone& z, std::uint8_t link) {
  out.push_back(static_cast<std::uint8_t>((z.holiday_pass ? 0x80 : 0x00) | link));
  out.push_back(z.level);
  for (const auto& d : z.days) {
    put16(out, d.start);
    put16(out, d.end);
  }
}

DeviceZone decode_zone_record(const std::uint8_t* r) {
  DeviceZone z;
  z.holiday_pass = (r[0] & 0x80) != 0;
  z.link = r[0] & 0x7F;
  z.level = r[1];
  for (std::size_t d = 0; d < z.days.size(); ++d) {
    const std::uint8_t* p = r + 2 + 4 * d;
    z.days[d] = {static_cast<std::uint16_t>(p[0] << 8 | p[1]), static_cast<std::uint16_t>(p[2] << 8 | p[3])};
  }
  return z;
}

}  // namespace

std::array<std::uint8_t, 32> encode_time_zone_block(const DeviceZone& zone) {
  Bytes record;
  append_zone_record(record, zone, zone.link & 0x7F);
  std::array<std::uint8_t, 32> block{};
  std::copy(record.begin(), record.end(), block.begin());
  return block;
}

Bytes holiday_image_h(std::span<const HolidayDate> dates) {
  Bytes image(kHolidayImage, 0x00);
  for (std::size_t i = 0; i < dates.size() && i < kMaxHolidays; ++i) {
    image[2 * i] = dates[i].first;
    image[2 * i + 1] = dates[i].second;
  }
  return image;
}

base::IoResult<DeviceZone> read_zone_record(std::string_view endpoint, std::uint8_t node, std::uint8_t index) {
  const std::uint8_t data[] = {index, 0x01, kReadMarker};
  const Bytes request = encode_short_frame(node, kCmdTimeZone, data);
  return retry_read([&]() -> base::IoResult<DeviceZone> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = check_param_reply(*reply);
    if (!frame) return std::unexpected(frame.error());
    // No source node: the records start the data; a partial tail is ignored.
    if (frame->data.size() < kZoneRecord) return std::unexpected(base::invalid_data_error(kZoneTooShort));
    return decode_zone_record(frame->data.data());
  });
}

base::IoResult<DeviceZone> read_device_time_zone(std::string_view endpoint, std::uint8_t node, std::uint8_t index) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_zone_record(endpoint, node, index);
}

base::IoResult<std::vector<HolidayDate>> read_holiday_dates(std::string_view endpoint, std::uint8_t node, std::uint8_t count) {
  const std::uint8_t data[] = {0x00, count, kReadMarker};
  const Bytes request = encode_short_frame(node, kCmdHolidays, data);
  return retry_read([&]() -> base::IoResult<std::vector<HolidayDate>> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = check_param_reply(*reply);
    if (!frame) return std::unexpected(frame.error());
    std::vector<HolidayDate> dates;
    const Bytes& d = frame->data;
    for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
      if (d[i] == 0x00 || d[i] == 0xFF) break;
      dates.emplace_back(d[i], d[i + 1]);
    }
    return dates;
  });
}

base::IoResult<std::vector<HolidayDate>> read_device_holidays(std::string_view endpoint, std::uint8_t node,
                                                        std::uint8_t count) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return read_holiday_dates(endpoint, node, count);
}

WriteCheck write_time_zone_verified(std::string_view endpoint, std::uint8_t node, std::uint8_t index,
                                    const DeviceZone& zone) {
  DeviceZone want = zone;
  want.link = std::min(zone.link, kMaxLinkE);
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  Bytes data{index, 0x01};
  append_zone_record(data, want, want.link);
  if (!send_acknowledged(endpoint, encode_short_frame(node, kCmdTimeZone, data))) return WriteCheck::NoAck;
  auto back = read_zone_record(endpoint, node, index);
  if (!back) return WriteCheck::ReadbackFailed;
  return *back == want ? WriteCheck::Verified : WriteCheck::Mismatch;
}

base::IoResult<WriteCheck> write_timezone_h(std::string_view endpoint, std::uint8_t node, std::uint8_t index,
                                      const DeviceZone& zone) {
  if (index < 1 || index > 11) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kHZoneIndexRange));
  const auto block = encode_time_zone_block(zone);
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  Bytes data{index, 0x01};
  data.insert(data.end(), block.begin(), block.end());
  if (!send_acknowledged(endpoint, encode_short_frame(node, kCmdTimeZone, data))) return WriteCheck::NoAck;
  auto back = read_eeprom_range(endpoint, node, static_cast<std::uint16_t>(kHZoneBase + 32 * index), block.size());
  if (!back) return WriteCheck::ReadbackFailed;
  return std::equal(back->begin(), back->end(), block.begin(), block.end()) ? WriteCheck::Verified
                                                                           : WriteCheck::Mismatch;
}

base::IoResult<WriteCheck> write_device_holidays(std::string_view endpoint, std::uint8_t node,
                                           std::span<const HolidayDate> dates) {
  if (dates.size() > kMaxHolidays) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kHolidayCountRange));
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  Bytes data{0x00, static_cast<std::uint8_t>(kMaxHolidays)};
  data.reserve(2 + kHolidayImage);
  for (const auto& d : dates) data.insert(data.end(), {d.first, d.second});
  data.resize(2 + kHolidayImage, 0xFF);
  if (!send_acknowledged(endpoint, encode_short_frame(node, kCmdHolidays, data))) return WriteCheck::NoAck;
  auto back = read_holiday_dates(endpoint, node, static_cast<std::uint8_t>(kMaxHolidays));
  if (!back) return WriteCheck::ReadbackFailed;
  std::vector<HolidayDate> want(dates.begin(), dates.end());
  std::sort(want.begin(), want.end());
  std::sort(back->begin(), back->end());
  return *back == want ? WriteCheck::Verified : WriteCheck::Mismatch;
}

base::IoResult<WriteCheck> write_holiday_table(std::string_view endpoint, std::uint8_t node,
                                         std::span<const HolidayDate> dates) {
  if (dates.size() > kMaxHolidays) return std::unexpected(base::io_error(base::IoErrorKind::InvalidInput, kHolidayCountRange));
  const Bytes image = holiday_image_h(dates);
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  bool any_ack = false;
  for (int k = 0; k < kHolidayChunks; ++k) {
    const std::size_t from = 32 * static_cast<std::size_t>(k);
    const std::size_t len = std::min<std::size_t>(32, image.size() - from);
    Bytes data{static_cast<std::uint8_t>(16 * k), static_cast<std::uint8_t>(len / 2)};
    data.insert(data.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
                image.begin() + static_cast<std::ptrdiff_t>(from + len));
    if (send_acknowledged(endpoint, encode_short_frame(node, kCmdHolidays, data))) any_ack = true;
    std::this_thread::sleep_for(kHolidayChunkPause);
  }
  if (!any_ack) return WriteCheck::NoAck;
  auto back = read_eeprom_range(endpoint, node, kHHolidayBase, image.size());
  if (!back) return WriteCheck::ReadbackFailed;
  return *back == image ? WriteCheck::Verified : WriteCheck::Mismatch;
}

}  // namespace protocol
