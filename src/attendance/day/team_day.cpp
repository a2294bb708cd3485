/*
 * Both functions pass their arguments on unchanged to the shared day board, one for the answer
 * text and one for the records, so filtering, paging and ordering stay in one place.
 */
#include "attendance/day/team_day.h"

#include "attendance/day/day_board.h"

namespace attendance {

base::Outcome<base::Document> evaluate_attendance_range_scoped(db::Db& db, std::int64_t account_id,
                                                               std::string_view date, std::string_view search,
                                                               std::string_view filter, std::uint64_t page,
                                                               const ListOrder& order) {
  // The account id narrows the board and the fixed false leaves former employees out; the record
  // form below has to pass the same pair.
  return evaluate_attendance_range(db, date, search, filter, page, account_id, false, order);
}

base::Outcome<DayBoard> scoped_day_board(db::Db& db, std::int64_t account_id, std::string_view date,
                                         std::string_view search, std::string_view filter, std::uint64_t page,
                                         const ListOrder& order) {
  return attendance_range_board(db, date, search, filter, page, account_id, false, order);
}

}  // namespace attendance
