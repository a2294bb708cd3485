/*
 * Builds the shared display texts of request lists and reads row columns with a strict type check.
 */
#include "attendance/requests/request_rows.h"

namespace attendance {

std::string correction_detail_text(std::string_view punch_time, std::string_view punch_kind) {
  std::string out(punch_time);
  out += ' ';
  // Any kind other than "in" is shown as the out punch, an empty one included.
  out += punch_kind == "in" ? kInPunchText : kOutPunchText;
  return out;
}

std::string span_text(std::string_view from, std::string_view to) {
  std::string out(from);
  out += kSpanDash;
  out += to;
  return out;
}

db::Result<std::int64_t> row_int(const db::Row& row, std::size_t column, std::string_view name) {
  // The bounds test comes first, so a row with too few columns gives the same error as a wrong
  // type instead of an invalid access. NULL is refused too.
  if (column >= row.size() || row[column].type != db::Value::Type::Integer)
    return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, std::string(name)});
  return row[column].i;
}

db::Result<std::string> row_text(const db::Row& row, std::size_t column, std::string_view name) {
  if (column >= row.size() || row[column].type != db::Value::Type::Text)
    return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, std::string(name)});
  return row[column].s;
}

}  // namespace attendance
