#include "punches/punch_writer.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "db/atomic_write.h"
#include "db/settings.h"

namespace punches {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "YYYY-MM-DD" (month and day may have one digit) as a valid calendar date.
std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
  const size_t a = s.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = s.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto ys = s.substr(0, a), ms = s.substr(a + 1, b - a - 1), ds = s.substr(b + 1);
  if (!all_digits(ys) || ys.size() > 4 || !all_digits(ms) || ms.size() > 2 || !all_digits(ds) || ds.size() > 2)
    return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  std::from_chars(ys.data(), ys.data() + ys.size(), y);
  std::from_chars(ms.data(), ms.data() + ms.size(), m);
  std::from_chars(ds.data(), ds.data() + ds.size(), d);
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> attendance_month_of(std::string_view date, std::string_view time, std::string_view cutoff) {
  if (time <= cutoff) {
    auto ymd = parse_date(date);
    if (!ymd) return std::nullopt;
    const std::chrono::year_month_day before{std::chrono::sys_days{*ymd} - std::chrono::days{1}};
    return fmt::format("{:04}-{:02}", static_cast<int>(before.year()), static_cast<unsigned>(before.month()));
  }
  if (date.size() < 7 || (date.size() > 7 && is_utf8_continuation(date[7]))) return std::nullopt;
  return std::string(date.substr(0, 7));
}

db::Status log_closed_month_change(db::Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                               std::string_view source) {
  auto cutoff = db::read_app_setting(db, kDayCutoffKey);
  if (!cutoff) return std::unexpected(cutoff.error());
  const auto month = attendance_month_of(date, time, cutoff->value_or(std::string(kDefaultDayCutoff)));
  if (!month) return {};
  auto closed = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed')", *month);
  if (!closed) return std::unexpected(closed.error());
  if (closed->value_or(0) == 0) return {};
  auto r = db.run_cached("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,source) VALUES(?1,?2,?3,?4,?5)",
                  *month, user_no, date, time, source);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<bool> insert_punch_in_transaction(db::Db& db, std::uint32_t user_no, std::string_view date,
                                         std::string_view time, std::string_view source,
                                         std::optional<std::string_view> direction) {
  auto r = db.run_cached("INSERT OR IGNORE INTO punches (user_no, date, time, source, direction) VALUES (?1, ?2, ?3, ?4, ?5)",
                         user_no, date, time, source, direction);
  if (!r) return std::unexpected(r.error());
  const bool added = *r > 0;
  if (added)
    if (auto s = log_closed_month_change(db, user_no, date, time, source); !s) return std::unexpected(s.error());
  return added;
}

db::Result<bool> insert_punch(db::Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                          std::string_view source, std::optional<std::string_view> direction) {
  auto scope = db::AtomicWrite::begin(db);
  if (!scope) return std::unexpected(scope.error());
  auto added = insert_punch_in_transaction(db, user_no, date, time, source, direction);
  if (!added) return added;
  if (auto s = scope->commit(); !s) return std::unexpected(s.error());
  return added;
}

db::Status note_position_changed(db::Db& db, std::uint32_t user_no) {
  if (auto r = db.run_cached("UPDATE attendance_eval_watch SET seq=seq+1 WHERE id=1"); !r) return std::unexpected(r.error());
  auto r = db.run_cached("INSERT INTO attendance_eval_changes(user_no,seq) SELECT ?1,seq FROM attendance_eval_watch "
                         "WHERE id=1 ON CONFLICT(user_no) DO UPDATE SET seq=excluded.seq",
                         user_no);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace punches
