/*
 * Builds a short quotation of a row's filled cells for a message, skipping blank ones and marking
 * with "…" whatever is cut.
 */
#include "text/found_cells.h"

#include <fmt/core.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace text {
namespace {

constexpr std::string_view kFoundBlankText = "空白";
constexpr std::string_view kFoundCellsText = "「{}」";
constexpr std::size_t kFoundCells = 3;
constexpr std::size_t kFoundCellChars = 20;

}  // namespace

std::string found_cells_text(const std::vector<std::string_view>& cells) {
  std::string joined;
  std::size_t shown_cells = 0;
  for (const std::string_view raw : cells) {
    const std::string_view cell = base::trim_space(raw);
    if (cell.empty()) continue;
    // Checked only once a further filled cell turns up, so a row with exactly three, even with
    // blanks after them, gets no closing "…".
    if (shown_cells == kFoundCells) {
      joined += "…";
      break;
    }
    const std::string_view shown = base::utf8_prefix(cell, kFoundCellChars);
    joined += (shown_cells++ == 0 ? "" : "、") + std::string(shown) + (shown.size() < cell.size() ? "…" : "");
  }
  if (shown_cells == 0) return std::string(kFoundBlankText);
  return fmt::format(kFoundCellsText, joined);
}

}  // namespace text
