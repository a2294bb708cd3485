/*
 * Turns the fixture's plain structs into the JSON text of a closed month and keeps it in
 * attendance_period_closes. document builds the tree, text dumps it, and store_close inserts that
 * text together with its digest. Tests can then take the text, inflate it with
 * too_large_for_one_tree and put it back through replace_close_text, which renews the digest as
 * well.
 */
#include "support/close_snapshot.h"

#include "base/json_text.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"

namespace testing_support {

namespace json = base::json;

namespace {

// An unset value leaves the member out instead of writing null or 0, so a reader can tell "not
// recorded" from a recorded zero.
void put(json::Object& o, const char* name, const std::optional<std::int64_t>& v) {
  if (v) o[name] = *v;
}

}  // namespace

json::Value CloseSnapshotFixture::document() const {
  json::Array rows;
  for (const CloseDay& d : days) {
    json::Object o;
    o["user_no"] = d.user_no;
    put(o, "person_id", d.person_id);
    o["name"] = "#" + std::to_string(d.user_no);
    o["date"] = d.date;
    if (!d.day_kind.empty()) o["day_kind"] = d.day_kind;
    o["engine"] = d.engine;
    o["day_type"] = d.day_type;
    put(o, "scheduled_minutes", d.scheduled);
    put(o, "actual_worked_minutes", d.worked);
    put(o, "observed_minutes", d.observed);
    put(o, "overtime_approved_minutes", d.overtime);
    put(o, "overtime_approved_observed_overlap_minutes", d.overlap);
    put(o, "late_minutes", d.late);
    put(o, "early_minutes", d.early);
    put(o, "absent_minutes", d.absent);
    json::Array acked;
    for (const std::string& a : d.acked) acked.emplace_back(a);
    // Written even when empty, unlike the optional members: a day without acknowledged exceptions
    // carries an empty array.
    o["exception_acked"] = std::move(acked);
    rows.emplace_back(std::move(o));
  }
  json::Array reqs;
  for (const CloseLeaveRequest& r : requests) {
    json::Object o;
    o["user_no"] = r.user_no;
    put(o, "person_id", r.person_id);
    o["leave_type"] = r.leave_type;
    o["minutes"] = r.minutes;
    o["start_date"] = r.start_date;
    json::Array entries;
    for (const CloseLeaveDay& e : r.days) entries.emplace_back(json::Object{{"minutes", e.minutes}, {"work_date", e.work_date}});
    o["days"] = std::move(entries);
    reqs.emplace_back(std::move(o));
  }
  json::Array ytd;
  for (const CloseYearToDate& y : year_to_date) {
    json::Object o;
    o["user_no"] = y.user_no;
    put(o, "person_id", y.person_id);
    o["minutes"] = json::Object{{"annual", y.annual}, {"menstrual", y.menstrual}, {"sick", y.sick}};
    ytd.emplace_back(std::move(o));
  }
  json::Object leave;
  put(leave, "day_minutes", day_minutes);
  leave["requests"] = std::move(reqs);
  leave["year_to_date"] = std::move(ytd);
  json::Object doc;
  doc["schema"] = schema;
  doc["month"] = month;
  doc["daily_rows"] = std::move(rows);
  doc["leave"] = std::move(leave);
  return doc;
}

std::string CloseSnapshotFixture::text() const { return json::dump(document()); }

std::int64_t store_close(db::Db& db, const CloseSnapshotFixture& snapshot, std::int64_t version) {
  // Dumped once, so that the stored text and the digest cover the same bytes.
  const std::string text = snapshot.text();
  EXPECT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                     "VALUES(?1,?2,'closed',?3,?4,1)",
                     snapshot.month, version, text, crypto::sha256_hex(text)));
  return db.last_insert_rowid();
}

std::string too_large_for_one_tree(const std::string& close_text) {
  // The match needs compact text: a space after the colon would not be found, and the input would
  // come back unchanged with a failed expectation.
  constexpr std::string_view kRows = "\"daily_rows\":";
  const std::size_t at = close_text.find(kRows);
  EXPECT_NE(at, std::string::npos) << "no daily rows in " << close_text;
  if (at == std::string::npos) return close_text;
  const std::size_t from = at + kRows.size();
  const std::size_t to = json::value_end(close_text, from);
  std::string zeros = "[0";
  for (int i = 1; i < 2000; ++i) zeros += ",0";
  zeros += "]";
  std::string rows = "[";
  for (std::string_view row : json::element_texts(std::string_view(close_text).substr(from, to - from))) {
    // Reopens the row by dropping its closing brace: {"user_no":7} becomes
    // {"user_no":7,"zeros":[0,...]} and a comma. The row needs at least one member, or the added
    // comma would break the JSON.
    rows.append(row.substr(0, row.size() - 1)).append(",\"zeros\":").append(zeros).append("},");
  }
  // These 1000 rows add two million zeros, so the size does not depend on how many daily rows came
  // in.
  for (int i = 0; i < 1000; ++i) rows.append("{\"user_no\":65000,\"zeros\":").append(zeros).append("},");
  // The last character is the comma after the final filler row; it becomes the closing bracket.
  rows.back() = ']';
  std::string out = close_text.substr(0, from) + rows + close_text.substr(to);
  EXPECT_GT(json::build_cost(out), json::kDocumentBudget);
  return out;
}

void replace_close_text(db::Db& db, const std::string& month, const std::string& text) {
  // Touches each row of the month with status 'closed', whatever its version; reopened ones keep
  // their text.
  EXPECT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=?2,snapshot_sha256=?3 WHERE month=?1 AND "
                     "status='closed'",
                     month, text, crypto::sha256_hex(text)));
}

}  // namespace testing_support
