// The two ways the program writes one CSV cell.
#pragma once

#include <string>
#include <string_view>

namespace text {

// For files people open in a spreadsheet program: an apostrophe in front when the first
// character that is neither white space nor a control character is "=", "+", "-" or "@", or the
// very first is a tab or a carriage return (so no cell is taken for a formula), and in front of a
// value that begins with an apostrophe itself (so that the guard is never taken for part of a
// value, nor part of a value for the guard); then double quotes around it, inner ones doubled,
// when it holds a comma, a double quote, a line feed or a carriage return.
std::string quote_csv_cell(std::string_view cell);

// A cell read from a file the CSV export wrote (or a workbook saved from one) without the
// apostrophe that `quote_csv_cell` put in front: only where it would have put one, so an
// apostrophe a person typed before other text stays.
std::string_view drop_csv_guard(std::string_view cell);

// For tables the program reads back: always in double quotes, inner ones doubled.
std::string quote_csv_always(std::string_view cell);

}  // namespace text
