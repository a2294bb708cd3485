/*
 * Turns pasted text into checked rows and, on apply, into members. Both entry points start in
 * read_rows, which cuts the text into lines and hands each person's line to check_line. A problem
 * in one line is kept in that row, so the preview can show it beside the others, while apply
 * counts such rows and stops before its first write. Apply reads the text, settings and clock
 * afresh and takes nothing from an earlier preview, so a text that previewed well can still be
 * refused later. The numbers of the created members are collected during the loop and go to a
 * single job after it.
 */
#include "members/batch_issue.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/strings.h"
#include "devices/user_capacity.h"
#include "jobs/apply_counts.h"
#include "jobs/selection_jobs.h"
#include "members/member_settings.h"
#include "members/member_texts.h"

namespace members {
namespace {

namespace json = base::json;

constexpr std::string_view kHeaderWord = "姓名";
constexpr std::string_view kDuplicateRefusal = "檔案裡有同名的人，請確認是不是重複";
constexpr std::string_view kPlanRefusal = "找不到方案「{}」（要和會員設定裡啟用中的方案名稱一樣）";
constexpr std::string_view kStartFormatRefusal = "開始日格式要 YYYY-MM-DD";
constexpr std::string_view kEndFormatRefusal = "到期欄要填日期、日期＋時刻（2026-12-01 21:30）或小時（3h）";
constexpr std::string_view kEndBeforeStartRefusal = "到期日不能早於開始日";
constexpr std::string_view kTooManyRefusal = "一次最多 500 位；請分批";
constexpr std::string_view kNoRowsRefusal = "沒有讀到任何資料列";
constexpr std::string_view kRowsWithProblemsRefusal = "有 {} 列有問題；請先修正檔案再發行（整批未建立）";
constexpr std::string_view kCreatedTemplate = "已建立 {} 位";
constexpr std::string_view kFailedTemplate = "，{} 位失敗";
constexpr std::string_view kNotWrittenText = "尚未寫入卡機（沒有勾選要套用的卡機）";
constexpr std::string_view kCreatedResult = "#{}";
constexpr std::string_view kFailedResult = "失敗：{}";
constexpr std::string_view kBatchTarget = "{} 位";
constexpr std::string_view kBatchOutcome = "failed {}";
constexpr std::size_t kMaxRows = 500;
constexpr std::size_t kMaxFields = 5;
constexpr std::size_t kMaxNameChars = 40;
constexpr std::size_t kMaxPhoneChars = 30;

// One tab anywhere in the line makes tab the separator, otherwise it is the comma. Separators
// inside double quotes belong to the field, and a doubled quote there stands for one quote
// character: "A, B",123 gives the fields A, B and 123.
std::vector<std::string> split_fields(std::string_view line) {
  const char sep = line.find('\t') != std::string_view::npos ? '\t' : ',';
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == sep && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& f : fields) f = std::string(base::trim_space(f));
  // Pads short lines with empty fields and drops those past the fifth, so check_line can index
  // f[0] to f[4] without looking at the size.
  fields.resize(kMaxFields);
  return fields;
}

struct Plan {
  std::string id, name;
  std::int64_t days = 1, hours = 0;
};

// The first active plan in settings order whose id or name equals the text exactly wins. A plan
// whose active flag is missing or not a boolean is passed over.
std::optional<Plan> match_plan(const json::Value& settings, std::string_view wanted) {
  const json::Value* plans = settings.find("plans");
  if (!plans) return std::nullopt;
  for (const json::Value& p : plans->array) {
    const json::Value* active = p.find("active");
    if (!active || active->kind != json::Value::Kind::Bool || !active->boolean) continue;
    const json::Value* id = p.find("id");
    const json::Value* name = p.find("name");
    const bool by_id = id && id->is_string() && id->text == wanted;
    const bool by_name = name && name->is_string() && name->text == wanted;
    if (!by_id && !by_name) continue;
    return Plan{id && id->is_string() ? id->text : "", name && name->is_string() ? name->text : "",
                settings_int(p, "days", 1), settings_int(p, "hours", 0)};
  }
  return std::nullopt;
}

// The set of names is shared by all lines of one text, which is how a line learns of the ones
// before it. The row comes back filled as far as it could be read, even with an error.
BatchRow check_line(std::int64_t number, std::string_view line, const json::Value& settings, LocalDateTime now,
                    std::set<std::string>& names) {
  const base::Date today = date_of(now);
  const std::vector<std::string> f = split_fields(line);
  BatchRow row{.line = number, .name = f[0], .phone = f[1], .start = today, .end = today};
  const auto problem = [&row](std::string text) {
    // Later problems are dropped but the later checks still run, so the preview can show plan and
    // dates for a faulty line too.
    if (row.error.empty()) row.error = std::move(text);
  };
  const std::size_t name_chars = base::char_count(row.name);
  // The insert happens only for a name of valid length and fails when an earlier line has the same
  // name. The first of two equal names therefore keeps its row without this error and the second
  // carries it.
  if (name_chars == 0 || name_chars > kMaxNameChars) problem(std::string(kNameRefusal));
  else if (!names.insert(row.name).second) problem(std::string(kDuplicateRefusal));
  if (base::char_count(row.phone) > kMaxPhoneChars) problem(std::string(kPhoneRefusal));
  const std::optional<Plan> plan = match_plan(settings, f[2]);
  if (plan) {
    row.plan_id = plan->id;
    row.plan_name = plan->name;
  } else {
    problem(fmt::format(kPlanRefusal, f[2]));
  }
  // An empty field means today; a refused start also leaves today in the row.
  if (!f[3].empty()) {
    auto start = parse_date_text(f[3]);
    if (!start) problem(std::string(kStartFormatRefusal));
    else if (std::chrono::sys_days{*start} < std::chrono::sys_days{today}) problem(std::string(kStartPastRefusal));
    else row.start = *start;
  }
  // Without a matching plan the end is still worked out, from 1 day and 0 hours; the row already
  // holds an error by then and cannot be issued.
  const std::int64_t days = plan ? plan->days : 1;
  const std::int64_t hours = plan ? plan->hours : 0;
  std::string end = f[4];
  // Lets 2026/12/01 be read like 2026-12-01.
  std::ranges::replace(end, '/', '-');
  std::optional<base::Outcome<Validity>> computed;
  // The empty case must come first, since back() on an empty string is undefined. The remaining
  // forms are told apart by a final h, then by a colon, and what is left must be a plain date.
  if (end.empty()) {
    computed =
        compute_validity({.mode = "plan", .plan_days = days, .plan_hours = hours, .start = row.start, .now = now});
  } else if (end.back() == 'h' || end.back() == 'H') {
    computed = compute_validity({.mode = "hours",
                                 .hours = read_hours_text(end),
                                 .plan_days = days,
                                 .plan_hours = hours,
                                 .start = row.start,
                                 .now = now});
  } else if (end.find(':') != std::string::npos) {
    computed = compute_validity({.mode = "until",
                                 .until = read_end_text(end).moment,
                                 .plan_days = days,
                                 .plan_hours = hours,
                                 .start = row.start,
                                 .now = now});
  } else if (auto date = parse_date_text(end); !date) {
    problem(std::string(kEndFormatRefusal));
  } else if (std::chrono::sys_days{*date} < std::chrono::sys_days{row.start}) {
    // An end on the start day itself passes, giving a pass for that one day.
    problem(std::string(kEndBeforeStartRefusal));
  } else {
    // A plain date leaves end_at empty: the pass ends with a day, not at a moment.
    row.end = *date;
  }
  // Two layers: the outer one is empty when the plain date branch settled the end, the inner one
  // holds either the validity or its refusal. A computed validity may also replace the start.
  if (computed) {
    if (*computed) {
      row.start = (*computed)->start_date;
      row.end = (*computed)->end_date;
      row.end_at = (*computed)->end_at;
    } else {
      problem((*computed).error().text);
    }
  }
  return row;
}

base::Outcome<std::vector<BatchRow>> read_rows(db::Db& db, std::string_view text) {
  while (text.starts_with(base::kUtf8Bom)) text.remove_prefix(base::kUtf8Bom.size());
  // Settings and clock are read once, so all lines are judged by the same plans and the same day
  // even if midnight passes meanwhile.
  const json::Value settings = load_member_settings(db);
  const LocalDateTime now = local_now_datetime();
  std::vector<BatchRow> rows;
  std::set<std::string> names;
  std::int64_t number = 0;
  for (std::string_view line : base::split(text, '\n')) {
    // Counted before blank lines and the header are skipped, so the number matches the line in the
    // pasted text.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_space(line);
    if (line.empty()) continue;
    if (number == 1 && line.find(kHeaderWord) != std::string_view::npos) continue;
    // Tested before the row is added, so 500 people pass and the 501st refuses the whole text
    // instead of cutting it short.
    if (rows.size() == kMaxRows) return base::refuse(base::RefusalKind::invalid_input, kTooManyRefusal);
    rows.push_back(check_line(number, line, settings, now, names));
  }
  if (rows.empty()) return base::refuse(base::RefusalKind::invalid_input, kNoRowsRefusal);
  return rows;
}

Validity validity_of(const BatchRow& row) { return {row.start, row.end, row.end_at}; }

}  // namespace

json::Value build_batch_row_outcome(const BatchRow& row, std::string_view result) {
  return json::Object{{"error", row.error},
                      {"line", row.line},
                      {"name", row.name},
                      {"phone", row.phone},
                      {"plan", row.plan_name},
                      {"result", result},
                      {"start", base::format_date(row.start)},
                      {"until", end_text(validity_of(row))}};
}

base::Outcome<base::Document> preview_member_batch(db::Db& db, std::string_view text) {
  auto rows = read_rows(db, text);
  if (!rows) return std::unexpected(rows.error());
  auto people = db.query_int("SELECT COUNT(*) FROM users");
  if (!people) return db::refused(people.error());
  // Counts people of every kind, not just members, against the capacity. The rows of this text are
  // not taken off, and the result is not held at 0.
  const std::int64_t free =
      static_cast<std::int64_t>(devices::effective_user_capacity(db)) - people->value_or(0);
  json::Array out;
  std::int64_t bad = 0;
  for (const BatchRow& r : *rows) {
    if (!r.error.empty()) ++bad;
    out.push_back(build_batch_row_outcome(r, ""));
  }
  return base::answer_with_ok(true, json::Object{{"bad", bad},
                                                 {"free", free},
                                                 {"good", static_cast<std::int64_t>(rows->size()) - bad},
                                                 {"rows", std::move(out)}});
}

base::Outcome<base::Document> apply_member_batch(db::Db& db, const Actor& actor, std::string_view text) {
  auto rows = read_rows(db, text);
  if (!rows) return std::unexpected(rows.error());
  const auto bad = std::ranges::count_if(*rows, [](const BatchRow& r) { return !r.error.empty(); });
  if (bad > 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kRowsWithProblemsRefusal, bad));
  std::vector<std::uint32_t> created;
  json::Array out;
  for (const BatchRow& r : *rows) {
    auto plan = resolve_member_plan(db, r.plan_id);
    if (!plan) return std::unexpected(plan.error());
    auto user_no = issue_member_person(db, actor, r.name, r.phone, r.plan_id, validity_of(r), *plan);
    if (user_no) {
      if (auto s = set_member_valid_until(db, *user_no, r.end_at); !s) {
        out.push_back(build_batch_row_outcome(r, fmt::format(kFailedResult, s.error().display())));
        continue;
      }
      created.push_back(*user_no);
      out.push_back(build_batch_row_outcome(r, fmt::format(kCreatedResult, *user_no)));
    } else {
      out.push_back(build_batch_row_outcome(r, fmt::format(kFailedResult, user_no.error().text)));
    }
  }
  // Whatever did not reach the created list counts as failed: 10 rows with 8 created give 2.
  const std::size_t failed = rows->size() - created.size();
  std::optional<jobs::ApplyJobSummary> job;
  // With nobody created there is no job. If the job cannot be started the members stay, and the
  // answer carries a null job and 0 queued.
  if (!created.empty()) {
    auto started = jobs::start_target_apply_job(db, {actor.id, {}, {}, created});
    if (started) job = *started;
  }
  (void)auth::write_audit(db, actor.id, "member_batch_issue", fmt::format(kBatchTarget, created.size()),
                          auth::AuditOutcome::detail(fmt::format(kBatchOutcome, failed)));
  std::string msg = fmt::format(kCreatedTemplate, created.size());
  if (failed > 0) msg += fmt::format(kFailedTemplate, failed);
  msg += "；";
  msg += job ? jobs::apply_counts_text(job->queued, job->offline, job->nothing) : std::string(kNotWrittenText);
  return base::answer_with_ok(true, json::Object{{"created", static_cast<std::int64_t>(created.size())},
                                                 {"failed", static_cast<std::int64_t>(failed)},
                                                 {"job", job ? json::Value(job->id) : json::Value()},
                                                 {"msg", msg},
                                                 {"queued", job ? job->queued : 0},
                                                 {"rows", std::move(out)}});
}

}  // namespace members
