#include "protocol/device_clock.h"

#include <mutex>

#include <fmt/format.h>

#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/reply_check.h"
#include "platform/clock.h"

namespace protocol {
namespace {

constexpr const char* kClockWrongSource = "時鐘讀回來源站號不符";
constexpr const char* kClockTooShort = "時鐘讀回長度不足";
constexpr std::size_t kClockReplyData = 8;  // source node and the seven clock bytes

}  // namespace

std::optional<ClockRecord> encode_device_clock(std::chrono::year_month_day date, std::uint32_t seconds_of_day) {
  using namespace std::chrono;
  const int y = static_cast<int>(date.year());
  if (!date.ok() || y < 2000 || y > 2099 || seconds_of_day >= 86400) return std::nullopt;
  const unsigned weekday = std::chrono::weekday(sys_days(date)).c_encoding() + 1;
  return ClockRecord{static_cast<std::uint8_t>(y - 2000),
                     static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                     static_cast<std::uint8_t>(static_cast<unsigned>(date.day())),
                     static_cast<std::uint8_t>(seconds_of_day / 3600),
                     static_cast<std::uint8_t>(seconds_of_day / 60 % 60),
                     static_cast<std::uint8_t>(seconds_of_day % 60),
                     static_cast<std::uint8_t>(weekday)};
}

std::optional<DeviceTime> parse_device_time(const ClockRecord& r) {
  using namespace std::chrono;
  const year_month_day date{year(2000 + r[0]), month(r[1]), day(r[2])};
  if (!date.ok() || r[3] > 23 || r[4] > 59 || r[5] > 59) return std::nullopt;
  return DeviceTime{date, std::uint32_t{r[3]} * 3600 + std::uint32_t{r[4]} * 60 + r[5]};
}

Bytes encode_set_clock(std::uint8_t node, const ClockRecord& r) {
  const std::uint8_t data[] = {r[5], r[4], r[3], r[6], r[2], r[1], r[0]};
  return encode_short_frame(node, kCmdSetClock, data);
}

base::IoResult<Bytes> read_clock_reply(std::string_view endpoint, std::uint8_t node) {
  const Bytes request = encode_short_frame(node, kCmdReadClock, {});
  return retry_read([&]() -> base::IoResult<Bytes> {
    auto reply = exchange_diagnosed(endpoint, request);
    if (!reply) return std::unexpected(reply.error());
    auto frame = check_param_reply(*reply);
    if (!frame) return std::unexpected(frame.error());
    if (frame->data.empty() || frame->data[0] != node) return std::unexpected(base::invalid_data_error(kClockWrongSource));
    if (frame->data.size() < kClockReplyData) return std::unexpected(base::invalid_data_error(kClockTooShort));
    // Event 3 shares the data reply's code; its length tells it apart.
    if (is_event_sized(*frame)) return std::unexpected(base::invalid_data_error(kWrongParamReplyText));
    return std::move(frame->data);
  });
}

base::IoResult<ClockRecord> fetch_device_clock(std::string_view endpoint, std::uint8_t node) {
  auto data = read_clock_reply(endpoint, node);
  if (!data) return std::unexpected(data.error());
  if (data->size() < kClockReplyData) return std::unexpected(base::invalid_data_error(kClockTooShort));
  const Bytes& d = *data;
  // Wire order s, m, h, weekday, D, M, Y after the source node.
  return ClockRecord{d[7], d[6], d[5], d[3], d[2], d[1], d[4]};
}

base::IoResult<ClockRecord> read_device_clock(std::string_view endpoint, std::uint8_t node) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return fetch_device_clock(endpoint, node);
}

std::optional<std::int64_t> clock_seconds_between(const ClockRecord& from, const ClockRecord& to) {
  auto a = parse_device_time(from), b = parse_device_time(to);
  if (!a || !b) return std::nullopt;
  const auto days = (std::chrono::sys_days{b->date} - std::chrono::sys_days{a->date}).count();
  return static_cast<std::int64_t>(days) * 86400 + static_cast<std::int64_t>(b->seconds_of_day) -
         static_cast<std::int64_t>(a->seconds_of_day);
}

std::string clock_record_text(const ClockRecord& c) {
  return fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", c[0], c[1], c[2], c[3], c[4], c[5]);
}

ClockWrite write_device_clock_verified(std::string_view endpoint, std::uint8_t node) {
  using namespace std::chrono;
  ClockWrite out;
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  if (auto current = fetch_device_clock(endpoint, node)) out.before = *current;

  const platform::LocalTime now = platform::local_now();
  const year_month_day today{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
  out.written = encode_device_clock(today, static_cast<std::uint32_t>(now.hour * 3600 + now.minute * 60 + now.second));
  if (!out.written) {
    out.host_out_of_range = true;
    return out;
  }
  auto reply = exchange_diagnosed(endpoint, encode_set_clock(node, *out.written));
  if (!reply || !is_ack_reply(*reply)) return out;

  auto back = fetch_device_clock(endpoint, node);
  if (!back) {
    out.check = WriteCheck::ReadbackFailed;
    return out;
  }
  out.read_back = *back;
  const auto elapsed = clock_seconds_between(*out.written, *back);
  const bool same_weekday = (*back)[6] == (*out.written)[6];
  out.check = same_weekday && elapsed && *elapsed >= 0 && *elapsed <= kClockSetToleranceSeconds ? WriteCheck::Verified
                                                                                                 : WriteCheck::Mismatch;
  return out;
}

}  // namespace protocol
