// Column reads that refuse a value of another storage class, so that a row written by hand or by
// an older program fails its read instead of showing as 0 or an empty text.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace payroll {

// An INTEGER column.
db::Result<std::int64_t> int_column(const db::Stmt& st, int col);
// A TEXT column; NULL is refused too.
db::Result<std::string> text_column(const db::Stmt& st, int col);

}  // namespace payroll
