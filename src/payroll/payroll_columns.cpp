/*
 * Both reads check the stored type before handing the value on, and a mismatch becomes an
 * InvalidColumnType error naming the column, so one bad cell fails the read.
 */
#include "payroll/payroll_columns.h"

namespace payroll {

db::Result<std::int64_t> int_column(const db::Stmt& st, int col) {
  const db::Value v = st.value(col);
  if (v.type != db::Value::Type::Integer)
    return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col) + " is not an integer"});
  return v.i;
}

db::Result<std::string> text_column(const db::Stmt& st, int col) {
  auto t = st.checked_text(col);
  if (!t) return std::unexpected(t.error());
  // A NULL arrives as an empty optional inside a successful read, so it needs its own test.
  if (!*t) return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col) + " is null"});
  return std::move(**t);
}

}  // namespace payroll
