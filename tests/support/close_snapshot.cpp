#include "support/close_snapshot.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"

namespace testing_support {

namespace json = base::json;

namespace {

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
  const std::string text = snapshot.text();
  EXPECT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                     "VALUES(?1,?2,'closed',?3,?4,1)",
                     snapshot.month, version, text, crypto::sha256_hex(text)));
  return db.last_insert_rowid();
}

}  // namespace testing_support
