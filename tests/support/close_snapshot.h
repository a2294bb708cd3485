// Closed attendance months as the month close stores them, for the payroll tests: daily rows in
// the workbench or the legacy day texts, leave requests with or without day entries, the leave
// of the year before the month and the acknowledged exceptions of a day. A member left unset is
// left out of the document, as an older close would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"

namespace testing_support {

struct CloseDay {
  std::int64_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::string date;
  std::string day_kind;            // "" leaves the class to `engine` and `day_type`
  std::string engine = "workbench_v1";
  std::string day_type = "weekday";  // a workbench code, or a legacy day text with another engine
  std::optional<std::int64_t> scheduled, worked, observed, overtime, overlap, late, early, absent;
  std::vector<std::string> acked;  // exception kinds
};

struct CloseLeaveDay {
  std::string work_date;
  std::int64_t minutes = 0;
};

struct CloseLeaveRequest {
  std::int64_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::string leave_type;
  std::int64_t minutes = 0;
  std::string start_date;
  std::vector<CloseLeaveDay> days;
};

struct CloseYearToDate {
  std::int64_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::int64_t sick = 0, menstrual = 0, annual = 0;
};

struct CloseSnapshotFixture {
  std::int64_t schema = 4;
  std::string month = "2025-03";
  std::optional<std::int64_t> day_minutes = 480;
  std::vector<CloseDay> days;
  std::vector<CloseLeaveRequest> requests;
  std::vector<CloseYearToDate> year_to_date;

  base::json::Value document() const;
  std::string text() const;  // compact, members in byte order
};

// Stores the snapshot as the month's close in force; returns the row id.
std::int64_t store_close(db::Db& db, const CloseSnapshotFixture& snapshot, std::int64_t version = 1);

// A compact close text as a large staff's month makes it: more than the JSON reader builds as one
// tree, while each row alone is small. Every daily row gains a long list of zeros (what builds the
// most for its text), and rows of a position nobody holds follow them; nothing any person is
// paid for changes.
std::string too_large_for_one_tree(const std::string& close_text);
// Puts `text` in place of the month's closed snapshot, with its digest.
void replace_close_text(db::Db& db, const std::string& month, const std::string& text);

}  // namespace testing_support
