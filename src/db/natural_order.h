// The two text orders of the people list: natural order (employee numbers, floor and room
// names) and the stroke order of Chinese names. Both are registered as SQLite collations.
#pragma once

#include <compare>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// Runs of ASCII digits compare as numbers (leading zeros ignored, so "007" equals "7" at that
// point); other characters compare by code point after folding ASCII capitals; a text that ends
// first is smaller. "E2" < "e10".
std::weak_ordering compare_natural(std::string_view a, std::string_view b);

// Character by character: an ideograph from U+3400 to U+33479 with a known stroke count weighs
// that count, every other character 255; equal weights fall back to the code point; a prefix
// comes first. So 王 (4) < 林 (8) < 陳 (10) < any Latin name.
std::weak_ordering compare_strokes(std::string_view a, std::string_view b);

// Total strokes of a code point, 0 when the Han database gives none.
int stroke_count(char32_t cp);

inline constexpr const char* kPeopleNaturalCollation = "people_natural";
inline constexpr const char* kPeopleStrokesCollation = "people_strokes";

Status register_people_natural(Db& db);
Status register_people_strokes(Db& db);

}  // namespace db
