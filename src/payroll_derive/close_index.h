// The month's attendance close as the pay computation reads it: its schema, the minutes of a
// leave day, and where each row of its daily rows, leave requests and year-to-date leave lies,
// gathered by user position once and kept in array order. A row is read into values only while
// its person is computed, and let go after: a large staff's month is tens of megabytes of text
// and many times that as values, more than one request may build at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"

namespace payroll_derive {

struct CloseIndex {
  using Rows = std::unordered_map<std::uint32_t, std::vector<std::string_view>>;
  std::int64_t schema = 0;  // 0 when missing or not an integer
  std::int64_t day_minutes = 480;
  Rows daily_rows, leave_requests, year_to_date;
  std::shared_ptr<const std::string> text;  // where the rows' texts lie
};

// The close from its stored text, read member by member and row by row as the close writes it
// (a text of another layout is read whole), every piece checked; the reader's message when the
// text is not JSON, or is more than the reader builds.
base::Outcome<CloseIndex> read_close_index(std::string text);

// The same from a close already read.
CloseIndex index_close_snapshot(const base::json::Value& snapshot);

// The person's rows of one list, read into values, in array order.
base::Outcome<std::vector<base::json::Value>> read_person_rows(const CloseIndex::Rows& rows, std::uint32_t user_no);

}  // namespace payroll_derive
