// What an import's refusal shows of the row that stands where the header row was expected: the
// first few filled cells, as the person will recognise them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

inline constexpr std::string_view kHeaderBelowText =
    "第 1 列應是標題列，找到的卻是{}；標題列在第 {} 列，請刪除它上面的列後再匯入";

// The first three filled cells (trimmed, each cut to 20 characters) as 「a、b、c…」, or 空白 when
// no cell is filled.
std::string found_cells_text(const std::vector<std::string_view>& cells);

}  // namespace text
