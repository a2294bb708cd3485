// Argument parsers and printers shared by the command-line verbs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/device_register.h"
#include "protocol/frame.h"

namespace cli {

using Args = std::vector<std::string>;

// A card machine address: unchanged when it holds ':' or names a serial port (COM3),
// otherwise with the default TCP port ":1621" appended.
std::string cli_endpoint(std::string_view address);

// A decimal number of at most `max` (an optional leading '+'); the integer parser's texts.
std::expected<std::uint64_t, std::string> parse_decimal(std::string_view text, std::uint64_t max);
// Hexadecimal digits of at most `max`.
std::expected<std::uint64_t, std::string> parse_hex(std::string_view text, std::uint64_t max);
// A signed decimal number (a leading '-' or '+').
std::expected<std::int64_t, std::string> parse_signed(std::string_view text);

// A station number 0 to 255, or "node 須為 0~255: {}" with the text.
std::expected<int, std::string> parse_node_arg(std::string_view text);

// "site:card" (halves trimmed, 16 bits each), "0x" hexadecimal or decimal, 32 bits.
std::expected<std::uint32_t, std::string> parse_card_arg(std::string_view text);

// For `serve` and `service`: the argument after the database path when it holds ':' and no
// '@'. `rest` starts with the database path.
std::optional<std::string> pick_bind_address(const Args& rest);

// For `serve`: every later argument "address@node" (split at the first '@') is a card machine
// to seed; an unreadable node skips the argument, a node of 0 or 255 is refused.
std::expected<std::vector<devices::StartDevice>, std::string> parse_device_seeds(const Args& rest);

// Bytes as two upper-case hexadecimal digits each, joined by single spaces.
std::string hex_text(std::string_view bytes);
// A PIN or password as printed: four asterisks unless it is 0.
std::string masked_secret(std::uint32_t value);
// "ACK（成功）", "NACK（被拒）", "AUTHERR（驗證失敗）" or "其他回應".
std::string_view reply_code_label(std::uint8_t code);
// hex_text of bytes received or sent.
std::string bytes_text(protocol::ByteView bytes);
// bytes_text with the bytes at [from, from + count) shown as "**" (a secret inside a frame).
std::string bytes_text_masked(protocol::ByteView bytes, std::size_t from, std::size_t count);
// Hundredths of a second as seconds with one decimal and "s" (12.5s).
std::string relay_seconds_text(std::uint16_t hundredths);
// A minute of the day as "HH:MM"; 0 prints "--:--".
std::string minutes_text(int minute);
// The first two bytes of each `piece`-byte piece whose first byte is not 0, in order.
std::vector<std::pair<std::uint8_t, std::uint8_t>> nonzero_pairs(std::string_view block, std::size_t piece);
// The positions of the set bits, lowest first.
std::vector<int> set_bit_positions(std::uint32_t word);

}  // namespace cli
