/*
 * Translates form and query fields into the attendance and timezones requests, runs one domain
 * call per route and words its outcome. The read_* functions refuse only what cannot be carried
 * further, such as a bad id; other unreadable fields travel inside the request for the domain call
 * to judge. The writing routes then pass the outcome through answer(), which picks the refusal or
 * the success text, while the reading routes return whole documents. Nothing is kept between
 * requests.
 */
#include "api/schedule_routes.h"

#include <set>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/roster/cutoff_note.h"
#include "base/parse.h"
#include "timezones/calendar_days.h"

namespace api {
namespace {

constexpr std::string_view kCalendarSavedText = "日期例外已儲存";
constexpr std::string_view kCalendarDeletedText = "日期例外已刪除";

// Success is a function from the stored value to the message, for texts that need a number or an
// id. It is called only after the outcome is known to hold a value.
template <class T, class Success>
RouteResult answer(const base::Outcome<T>& outcome, Success success) {
  if (!outcome) return outcome.error();
  return base::said(success(*outcome));
}

// The form for calls that return no value, with a fixed text. Overload resolution prefers this
// non-template when both match equally, so a delete's Outcome<void> never reaches the template,
// which would dereference it.
RouteResult answer(const base::Outcome<void>& outcome, std::string_view success) {
  if (!outcome) return outcome.error();
  return base::said(success);
}

RouteResult document_or_refusal(base::Outcome<base::Document> outcome) { return outcome_result(std::move(outcome)); }

// A request without a signed-in actor is passed on as actor 0.
std::int64_t actor_of(const RequestContext& ctx) { return ctx.actor().value_or(0); }

std::string text_of(const http::ParamMap& form, std::string_view name) {
  return std::string(http::query_value(form, name));
}

// The failure is returned inside the field instead of ending the form: read_shift_form stores it
// as it is, so the save can meet it in its own order, after the fields it checks earlier.
base::Outcome<std::optional<std::int64_t>> grace_of(const http::ParamMap& form, std::string_view name) {
  auto n = http::named_optional_id(form, name);
  if (!n) return base::refuse(base::RefusalKind::invalid_input, n.error());
  return *n;
}

base::Sent<base::Date> date_of(const http::ParamMap& form, std::string_view name) {
  return base::read_sent(base::parse_iso_date, http::query_value(form, name));
}

timezones::SentMonth month_of(const http::ParamMap& form, std::string_view name) {
  return timezones::parse_month_range(http::query_value(form, name));
}

// "HH:MM-HH:MM;…", trimmed; nothing when blank.
std::vector<attendance::SentSegment> segments_of(const http::ParamMap& form) {
  std::vector<attendance::SentSegment> out;
  const std::string_view text = base::trim_space(http::query_value(form, "segments"));
  if (text.empty()) return out;
  // For example "08:00-12:00; 13:00-17:00" gives two pieces, the second trimmed of its leading
  // space, and so two segments.
  for (std::string_view raw : base::split(text, ';')) {
    const std::string_view piece = base::trim_space(raw);
    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
      // A piece without a dash is kept as a default segment rather than skipped, so a malformed
      // entry stays visible in the list instead of silently shortening the shift.
      out.push_back({});
      continue;
    }
    // Only the first dash splits: "08:00-12:00-13:00" gives the start "08:00" and the end text
    // "12:00-13:00". The halves are not trimmed again, so "08:00 - 12:00" hands "08:00 " and "
    // 12:00" to the time parser.
    out.push_back({.dashed = true,
                   .start = base::read_sent(attendance::parse_hhmm_minutes, piece.substr(0, dash)),
                   .end = base::read_sent(attendance::parse_hhmm_minutes, piece.substr(dash + 1))});
  }
  return out;
}

attendance::BreakTime break_time_of(const http::ParamMap& form, std::string_view name) {
  const std::string_view text = http::query_value(form, name);
  // typed looks at the text before trimming and minutes at the text after it, so a field of spaces
  // counts as typed although nothing is left to read.
  return {.typed = !text.empty(),
          .minutes = base::read_sent_or_none(attendance::parse_hhmm_minutes, base::trim_space(text))};
}

std::optional<std::uint32_t> user_no_of(const http::ParamMap& form) {
  return base::parse_u32(http::query_value(form, "user_no"));
}

std::optional<std::vector<std::uint32_t>> user_nos_of(const http::ParamMap& form) {
  return http::number_list_param(http::query_value(form, "user_nos"));
}

}  // namespace

base::Outcome<attendance::ShiftForm> read_shift_form(const http::ParamMap& form) {
  auto id = http::parse_optional_id(http::query_value(form, "id"));
  if (!id) return base::refuse(base::RefusalKind::invalid_input, id.error());
  // The values are positional and must follow the member order of ShiftForm. Neighbours of the
  // same type, such as start and end or the two graces, would swap without a compile error.
  return attendance::ShiftForm{*id,
                               text_of(form, "name"),
                               base::read_sent(attendance::parse_hhmm_minutes, http::query_value(form, "start")),
                               base::read_sent(attendance::parse_hhmm_minutes, http::query_value(form, "end")),
                               segments_of(form),
                               break_time_of(form, "break_start"),
                               break_time_of(form, "break_end"),
                               grace_of(form, "late_grace"),
                               grace_of(form, "early_grace")};
}

base::Outcome<attendance::RosterForm> read_roster_form(const http::ParamMap& form) {
  auto id = http::parse_optional_id(http::query_value(form, "id"));
  if (!id) return base::refuse(base::RefusalKind::invalid_input, id.error());
  attendance::RosterForm out{*id, text_of(form, "name"), {}};
  // The loop runs to days.size(), so the {} above must already give days its full length. Day 0
  // reads work_0, holiday_0, holiday_mode_0 and off_0, and so on.
  for (std::size_t d = 0; d < out.days.size(); ++d) {
    attendance::RosterDayForm& day = out.days[d];
    // A missing field leaves day.work at its default, while a field that is present is parsed even
    // when blank; find_param is what tells the two apart.
    if (const std::string* work = http::find_param(form, fmt::format("work_{}", d)))
      day.work = base::read_sent_or_none(base::parse_i64, *work);
    // Unlike work, a missing holiday is not told apart from a blank one.
    day.holiday = base::read_sent_or_none(base::parse_i64, http::query_value(form, fmt::format("holiday_{}", d)));
    if (const std::string* mode = http::find_param(form, fmt::format("holiday_mode_{}", d))) day.holiday_mode = *mode;
    day.off = text_of(form, fmt::format("off_{}", d));
  }
  return out;
}

// Refuses nothing itself: a roster_id that is no number goes on as none, and unreadable dates go
// on as sent, for assign_roster to answer.
attendance::AssignmentForm read_assignment_form(const http::ParamMap& form) {
  const std::string_view ends_on = http::query_value(form, "ends_on");
  // A blank end is open-ended; any other end is read as sent, spaces and all.
  return {base::parse_i64(http::query_value(form, "roster_id")), user_nos_of(form), date_of(form, "starts_on"),
          base::trim_space(ends_on).empty() ? base::SentDate{} : base::read_sent_date(ends_on)};
}

attendance::PersonMonthForm read_person_month_form(const http::ParamMap& form) {
  return {user_no_of(form), month_of(form, "month"), text_of(form, "entries")};
}

// Source comes before target. Both months have the same type, so exchanging them would compile and
// copy in the wrong direction.
attendance::MonthCopyForm read_month_copy_form(const http::ParamMap& form) {
  return {user_nos_of(form), month_of(form, "source_month"), month_of(form, "target_month")};
}

// The entries stay raw text here; only the date is read.
attendance::PersonDayBatchForm read_person_day_batch_form(const http::ParamMap& form) {
  return {date_of(form, "date"), text_of(form, "entries")};
}

attendance::PersonDayForm read_person_day_form(const http::ParamMap& form) {
  return {user_no_of(form), date_of(form, "date")};
}

// Expects the parameters of the URL, not of a body, since the preview is a GET.
attendance::RosterPreviewQuery read_roster_preview_query(const http::ParamMap& query) {
  return {base::parse_i64(http::query_value(query, "roster_id")),
          base::read_sent_date(http::query_value(query, "from")),
          base::read_sent_or_none(base::parse_u32, http::query_value(query, "days"))};
}

std::optional<std::int64_t> form_id(const http::ParamMap& form) { return base::parse_i64(http::query_value(form, "id")); }

// A saved night shift that ends after the day cutoff is answered with the note on it too. The
// shift is saved by then, so a note that cannot be read is left out rather than failing the save.
RouteResult save_catalogue_shift(const HttpRequest& req, RequestContext& ctx) {
  auto form = read_shift_form(http::parse_query(req.body_text));
  if (!form) return form.error();
  auto saved = attendance::save_shift(*ctx.db, *form);
  if (!saved) return saved.error();
  // Holds just the id that was saved, to limit the note to this shift rather than the whole
  // catalogue. It is a named local because the call below takes its address.
  const std::set<std::int64_t> this_shift{*saved};
  auto note = attendance::stored_cutoff_note(*ctx.db, &this_shift);
  base::json::Members members{{"msg", fmt::format(attendance::kShiftSavedText, *saved)}};
  // A failed read and an empty note both leave the field out, so the page must treat cutoff_note
  // as optional.
  if (note && !note->empty()) members.emplace_back("cutoff_note", std::move(*note));
  return base::answer_with_ok(true, base::json::ordered(std::move(members)));
}

RouteResult delete_catalogue_shift(const HttpRequest& req, RequestContext& ctx) {
  // An id that is no number arrives as none, and delete_shift decides the answer.
  return answer(attendance::delete_shift(*ctx.db, form_id(http::parse_query(req.body_text))), attendance::kShiftDeletedText);
}

RouteResult save_weekly_roster(const HttpRequest& req, RequestContext& ctx) {
  auto form = read_roster_form(http::parse_query(req.body_text));
  if (!form) return form.error();
  // A save that changed nothing is still a success and names the same roster id, only with the
  // other text.
  return answer(attendance::save_roster(*ctx.db, *form), [](const attendance::SavedRoster& saved) {
    return saved.changed ? fmt::format(attendance::kRosterSavedText, saved.id)
                         : fmt::format(attendance::kRosterUnchangedText, saved.id);
  });
}

RouteResult assign_weekly_roster(const HttpRequest& req, RequestContext& ctx) {
  return answer(attendance::assign_roster(*ctx.db, read_assignment_form(http::parse_query(req.body_text))),
                [](std::size_t people) { return fmt::format(attendance::kAssignedText, people); });
}

RouteResult delete_roster_assignment(const HttpRequest& req, RequestContext& ctx) {
  return answer(attendance::delete_roster_assignment(*ctx.db, form_id(http::parse_query(req.body_text))),
                attendance::kAssignmentDeletedText);
}

RouteResult save_calendar_exception(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto shift_id = http::parse_optional_id(http::query_value(form, "shift_id"));
  // A shift_id that cannot be read stops here, before the calendar is touched. The date, kind and
  // name go on as sent text, for save_calendar_day to judge.
  if (!shift_id) return base::Refusal{base::RefusalKind::invalid_input, shift_id.error()};
  return answer(timezones::save_calendar_day(*ctx.db, http::query_value(form, "date"), http::query_value(form, "kind"),
                                              *shift_id, http::query_value(form, "name")),
                kCalendarSavedText);
}

RouteResult delete_calendar_exception(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  return answer(timezones::delete_calendar_date(*ctx.db, http::query_value(form, "date")), kCalendarDeletedText);
}

RouteResult save_person_day_for_people(const HttpRequest& req, RequestContext& ctx) {
  // The success value is the number of people, which goes into the message.
  return answer(attendance::save_person_schedule(*ctx.db, read_person_day_batch_form(http::parse_query(req.body_text)),
                                                  actor_of(ctx)),
                [](std::size_t people) { return fmt::format(attendance::kBatchSavedText, people); });
}

RouteResult delete_person_day(const HttpRequest& req, RequestContext& ctx) {
  return answer(attendance::delete_person_schedule(*ctx.db, read_person_day_form(http::parse_query(req.body_text)),
                                                    actor_of(ctx)),
                attendance::kPersonDayRemovedText);
}

RouteResult copy_person_schedule_month(const HttpRequest& req, RequestContext& ctx) {
  return answer(attendance::copy_schedule_month(*ctx.db, read_month_copy_form(http::parse_query(req.body_text)), actor_of(ctx)),
                [](std::size_t rows) { return fmt::format(attendance::kMonthCopiedText, rows); });
}

RouteResult save_person_schedule_month(const HttpRequest& req, RequestContext& ctx) {
  return answer(attendance::save_person_month_schedule(*ctx.db, read_person_month_form(http::parse_query(req.body_text)),
                                                        actor_of(ctx)),
                [](std::size_t days) { return fmt::format(attendance::kMonthSavedText, days); });
}

RouteResult list_schedules(const HttpRequest&, RequestContext& ctx) {
  // Takes no input, so a failure here is a failed read and not a refusal of something the user
  // sent.
  return document_or_500(attendance::list_attendance_schedules(*ctx.db));
}

RouteResult preview_weekly_roster(const HttpRequest& req, RequestContext& ctx) {
  return document_or_refusal(attendance::preview_roster(*ctx.db, read_roster_preview_query(http::parse_query(req.query))));
}

RouteResult read_person_schedule_month(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  return document_or_refusal(
      attendance::person_schedule_month(*ctx.db, user_no_of(query), http::query_value(query, "month")));
}

}  // namespace api
