// The small text forms of the punch files: years, zero-padded numbers, card numbers, padded
// departments; and the UTF-16 field reader of the older software's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "punch_export/export_settings.h"

namespace punch_export {

// The year as 4 digits, or as a Republic of China year (minus 1911) in 3; with `digits` 2 the
// last two digits of either (a negative remainder gets 100 added).
std::string format_export_year(int year, bool roc, int digits);

// At least `width` digits, "0" in front; longer numbers are written whole.
std::string format_zero_padded(std::uint32_t n, int width);
std::string format_zero_padded(std::uint16_t n, int width);
std::string format_zero_padded(std::int32_t n, int width);

// The card number in the form the settings choose (all zero-padded): wg34 the high and low 16
// bits in 5 digits each; wg26 bits 16 to 23 in 3 and the low 16 bits in 5; aba10 the number in
// 10; aba8 the low 24 bits in 8; aba6 the number modulo 1,000,000 in 6.
std::string format_card_number(CardFormat format, std::uint32_t card);

// Blanks added up to 6 characters; longer texts stay as they are.
std::string pad_text_6(std::string_view text);

// Every occurrence of `pattern` replaced, scanning left to right.
void replace_all_text(std::string& text, std::string_view pattern, std::string_view replacement);

// A UTF-16LE field: a last odd byte dropped, read up to the first unit 0, unpaired surrogates
// as U+FFFD, white space trimmed at both ends.
std::string decode_utf16_field(std::string_view bytes);

}  // namespace punch_export
