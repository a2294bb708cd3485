#include "machine_console/auto_open.h"

#include "base/strings.h"

namespace machine_console {
namespace {

constexpr std::size_t kOptionsNeeded = 35;

struct SwitchBit {
  std::size_t byte;
  std::uint8_t mask;
};
constexpr SwitchBit kSwitches[6] = {{31, 0x04}, {33, 0x80}, {33, 0x08}, {32, 0x04}, {34, 0x80}, {34, 0x08}};

std::uint16_t le16(std::span<const std::uint8_t> t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] | t[at + 1] << 8);
}

void put_le16(std::span<std::uint8_t> t, std::size_t at, std::uint16_t v) {
  t[at] = static_cast<std::uint8_t>(v);
  t[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::string auto_open_token(std::span<const std::uint8_t> table) { return base::hex_lower(table); }

AutoOpenRow auto_open_row(std::span<const std::uint8_t> t, std::size_t r) {
  return AutoOpenRow{le16(t, 2 * r), le16(t, 32 + 2 * r), static_cast<std::uint8_t>(~t[64 + r] & 0x03),
                     static_cast<std::uint8_t>(~t[80 + r])};
}

void set_auto_open_row(std::span<std::uint8_t> t, std::size_t r, const AutoOpenRow& row) {
  put_le16(t, 2 * r, row.start);
  put_le16(t, 32 + 2 * r, row.stop);
  t[64 + r] = static_cast<std::uint8_t>(((t[64 + r] & 0xFC) | (row.ports & 0x03)) ^ 0x03);
  t[80 + r] = static_cast<std::uint8_t>(~row.days);
}

std::optional<AutoOpenFlags> auto_open_flags(std::span<const std::uint8_t> options) {
  if (options.size() < kOptionsNeeded) return std::nullopt;
  AutoOpenFlags flags{};
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = (options[kSwitches[i].byte] & kSwitches[i].mask) != 0;
  return flags;
}

std::optional<std::string> auto_open_flag_token(std::span<const std::uint8_t> options) {
  if (options.size() < kOptionsNeeded) return std::nullopt;
  return base::hex_lower(options.subspan(31, 4));
}

void set_auto_open_flags(std::span<std::uint8_t> options, const AutoOpenFlags& flags) {
  for (std::size_t i = 0; i < flags.size(); ++i) {
    std::uint8_t& b = options[kSwitches[i].byte];
    b = static_cast<std::uint8_t>(flags[i] ? b | kSwitches[i].mask : b & ~kSwitches[i].mask);
  }
}

}  // namespace machine_console
