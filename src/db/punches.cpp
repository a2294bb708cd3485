/*
 * Stores attendance punches and person records with single SQL statements on the connection it is
 * given, opening no transaction of its own. A punch that was really inserted goes on to the
 * closed-month check, which works out its attendance month and, if that month is closed, adds a
 * row to the change log. The month is cut from the date text, and the calendar is needed only for
 * punches at or before the cutoff. A database error goes back to the caller at once, and what
 * earlier statements wrote stays unless the caller rolls back.
 */
#include "db/punches.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "auth/accounts.h"
#include "db/settings.h"

namespace db {
namespace {

constexpr const char* kDefaultDayCutoff = "03:59";

// Takes exactly ten bytes, with dashes at offsets 4 and 7 and digits elsewhere, so signs and
// spaces are refused. The final ok() drops days the calendar does not have, such as 2023-02-30.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The attendance month of a punch, or none when its date cannot be read.
std::optional<std::string> attendance_month(std::string_view date, std::string_view time, std::string_view cutoff) {
  // Text comparison follows clock order as long as both sides are zero-padded. The cutoff minute
  // still belongs to the day before: with "03:59", a punch on 2024-03-01 at 03:59 counts for
  // 2024-02-29 and gives "2024-02", while one at 04:00 gives "2024-03".
  if (time <= cutoff) {
    auto ymd = parse_date(date);
    if (!ymd) return std::nullopt;
    std::chrono::year_month_day before{std::chrono::sys_days(*ymd) - std::chrono::days(1)};
    return fmt::format("{:04}-{:02}", static_cast<int>(before.year()), static_cast<unsigned>(before.month()));
  }
  if (date.size() < 7) return std::nullopt;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut after seven bytes would
  // split it; such a date has no month.
  if (date.size() > 7 && (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80) return std::nullopt;
  return std::string(date.substr(0, 7));
}

}  // namespace

Result<bool> insert_punch(Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                          std::string_view source) {
  auto r = db.run("INSERT OR IGNORE INTO punches (user_no, date, time, source) VALUES (?1, ?2, ?3, ?4)", user_no, date,
                  time, source);
  if (!r) return std::unexpected(r.error());
  // No changed row means OR IGNORE skipped the insert, so a repeated punch never reaches the
  // change log.
  if (*r == 0) return false;
  if (auto s = log_closed_month_change(db, user_no, date, time, source); !s) return std::unexpected(s.error());
  return true;
}

Status log_closed_month_change(Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                               std::string_view source) {
  auto cutoff = read_app_setting(db, "attendance_day_cutoff");
  if (!cutoff) return std::unexpected(cutoff.error());
  auto month = attendance_month(date, time, cutoff->value_or(kDefaultDayCutoff));
  if (!month) return {};
  auto closed = db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed')",
                             *month);
  if (!closed) return std::unexpected(closed.error());
  if (closed->value_or(0) == 0) return {};
  auto r = db.run(
      "INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,source) VALUES(?1,?2,?3,?4,?5)",
      *month, user_no, date, time, source);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<int> upsert_user(Db& db, std::uint32_t user_no, std::uint32_t card_tag, std::string_view card_display,
                        std::string_view emp_id, std::string_view name, std::string_view alias, std::uint16_t pin,
                        std::uint8_t dept1, std::uint8_t dept2) {
  if (auto s = auth::ensure_person_identity(db, user_no); !s) return std::unexpected(s.error());
  // `excluded` is the row the insert would have added, so a new and an existing person end with
  // the same values, `updated_at` included.
  return db.run(
      "INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) ON CONFLICT(user_no) DO UPDATE SET card_tag=excluded.card_tag,"
      "card_display=excluded.card_display,emp_id=excluded.emp_id,name=excluded.name,alias=excluded.alias,"
      "pin=excluded.pin,dept1=excluded.dept1,dept2=excluded.dept2,updated_at=excluded.updated_at",
      user_no, card_tag, card_display, emp_id, name, alias, static_cast<unsigned>(pin), static_cast<unsigned>(dept1),
      static_cast<unsigned>(dept2), local_now_text());
}

}  // namespace db
