#include "punch_export/formatting.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "devices/device_register.h"
#include "legacy/legacy_fields.h"

namespace punch_export {
namespace {

constexpr int kRocYearOffset = 1911;
constexpr std::size_t kDepartmentWidth = 6;

}  // namespace

std::string format_export_year(int year, bool roc, int digits) {
  const int y = roc ? year - kRocYearOffset : year;
  if (digits == 2) {
    int r = y % 100;
    if (r < 0) r += 100;
    return format_zero_padded(static_cast<std::int32_t>(r), 2);
  }
  return format_zero_padded(static_cast<std::int32_t>(y), roc ? 3 : 4);
}

std::string format_zero_padded(std::uint32_t n, int width) { return fmt::format("{:0{}}", n, width); }
std::string format_zero_padded(std::uint16_t n, int width) { return fmt::format("{:0{}}", n, width); }
std::string format_zero_padded(std::int32_t n, int width) { return fmt::format("{:0{}}", n, width); }

std::string format_card_number(CardFormat format, std::uint32_t card) {
  const std::uint32_t low = card & 0xFFFFu;
  switch (format) {
    case CardFormat::wg34: return format_zero_padded(card >> 16, 5) + format_zero_padded(low, 5);
    case CardFormat::wg26: return format_zero_padded((card >> 16) & 0xFFu, 3) + format_zero_padded(low, 5);
    case CardFormat::aba10: return format_zero_padded(card, 10);
    case CardFormat::aba8: return format_zero_padded(card & 0xFFFFFFu, 8);
    case CardFormat::aba6: return format_zero_padded(card % 1000000u, 6);
  }
  return {};
}

std::string pad_text_6(std::string_view text) {
  std::string out(text);
  const std::size_t chars = base::char_count(text);
  if (chars < kDepartmentWidth) out.append(kDepartmentWidth - chars, ' ');
  return out;
}

void replace_all_text(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return;
  for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
    text.replace(at, pattern.size(), replacement);
}

std::string decode_utf16_field(std::string_view bytes) { return legacy::read_text_field(bytes, 0, bytes.size()); }

}  // namespace punch_export
