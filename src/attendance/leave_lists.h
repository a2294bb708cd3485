// Leave type wording and the leave request list of a date range (its dates read by
// timezones/dates.h, as every route reads them).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "timezones/dates.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kHalfRangeText = "自訂區間請同時填寫起訖日期";

// "特休", "病假", "事假", "生理假", "公假", and "其他" for any other code.
std::string_view leave_type_label(std::string_view leave_type);

// One line for a request's duration: "特休 · 整日", "病假 · 上午半日", "事假 · 09:00–12:00".
std::string leave_duration_text(std::string_view leave_type, std::string_view duration_kind, std::string_view part,
                                std::string_view start_time, std::string_view end_time);

// A request list's range as the query gives it, each trimmed and read; none when not given.
struct RequestListQuery {
  base::SentDate from, to;
  std::optional<timezones::SentMonth> month;
  base::SentDate date;
};

// The range a request list shows: both `from` and `to`, else a whole `month`, else one `date`,
// else the current attendance date. Dates are checked by the list itself.
base::Outcome<timezones::DateRangeText> handle_attendance_request_lists(db::Db& db, const RequestListQuery& query);

// One leave request as the reviewers' list shows it.
struct ListedLeave {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::int64_t stage = 1;
  std::string name, start_date, end_date, leave_type, duration_kind, part, start_time, end_time, reason, status,
      requester, reviewer, review_note, created_at, reviewed_at;
};

// The current occupants' leave requests overlapping the range, pending first, then approved, then
// the rest, latest start first, at most 500; or the range's refusal or the database error's text.
base::Outcome<std::vector<ListedLeave>> listed_leave_requests(db::Db& db, std::string_view from, std::string_view to);
// The same as {"from":…,"ok":true,"rows":[…],"to":…}.
base::Outcome<base::Document> list_leave_requests(db::Db& db, std::string_view from, std::string_view to);

}  // namespace attendance
