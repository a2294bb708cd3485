// Small text helpers: lossy UTF-8, white space and trimming, case, hexadecimal, splitting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Characters (Unicode scalar values) of UTF-8 text: the bytes that do not continue a sequence.
std::size_t char_count(std::string_view text);

// Trims Unicode white space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string_view trim_space(std::string_view text);

// ASCII white space: space, tab, CR, LF, FF, VT.
bool is_space(char c);

// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view text);

// Whether UTF-8 text holds a control character: U+0000..U+001F, U+007F or U+0080..U+009F.
bool has_control_char(std::string_view text);

// ASCII letters lowered, other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);


// Two lowercase hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The bytes of an even number of hexadecimal digits (either case); none for anything else.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
// Text for HTML: &, <, >, double quote and apostrophe as character references.
std::string html_escape(std::string_view text);

// The pieces between the separators, empty ones included ("a,,b" gives three).
std::vector<std::string_view> split(std::string_view text, char sep);

// URL decoding: "%XX" with two hexadecimal digits becomes its byte, a bad escape a lone "%" (its
// two bytes consumed), a short tail stays, "+" becomes a space; the result is lossy UTF-8.
std::string percent_decode(std::string_view component);
// The byte of the escape "%" `a` `b`: the two read as an unsigned number in base 16 by the
// ordinary parser, so "+5" is 5; none when they are no such number.
std::optional<unsigned char> escape_byte(char a, char b);

// The UTF-8 byte order mark that spreadsheet programs look for at the head of a CSV file.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// U+FFFD, which stands in for bytes that are not UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// What stands between the names of a list in a sentence.
inline constexpr std::string_view kListJoin = "、";

// What stands between the clauses of one sentence.
inline constexpr std::string_view kClauseJoin = "；";

}  // namespace base
