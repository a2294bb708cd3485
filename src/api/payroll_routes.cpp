/*
 * Connects the payroll pages to the payroll, payroll_runs and people code: requests are parsed
 * into typed forms, handed on, and the outcome is turned into an answer. The form builders refuse
 * nothing themselves; a value that could not be read travels inside the form for the payroll code
 * to judge. Most changes run through in_transaction, often by way of setup_change, so their
 * success text goes out after the commit. Views go through view_answer, except the runs view,
 * which joins stored snapshots into its own text and sends the result compressed or piece by
 * piece.
 */
#include "api/payroll_routes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/encoding.h"
#include "http/params.h"
#include "payroll/company_disaster_rate.h"
#include "payroll/grade_suggestion.h"
#include "payroll/industry_templates.h"
#include "payroll/minimum_wages.h"
#include "payroll/month_overrides.h"
#include "payroll/month_overview.h"
#include "payroll/official_download.h"
#include "payroll/pay_profiles.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_items.h"
#include "payroll/payroll_item_origin.h"
#include "payroll_runs/payroll_health.h"
#include "payroll/payroll_rules.h"
#include "payroll_runs/payroll_runs.h"
#include "payroll/payroll_sources.h"
#include "payroll/profile_view.h"
#include "payroll/publish_signoff.h"
#include "payroll/recurring_items.h"
#include "payroll_runs/runs_view.h"
#include "payroll/source_review.h"
#include "payroll/source_sync.h"
#include "payroll/template_parameters.h"
#include "people/identity.h"
#include "zip/deflate_pieces.h"

namespace api {
namespace {

constexpr std::string_view kTemplateSelectedText = "行業範本選擇已保存；未套用薪資數值或公式";
constexpr std::string_view kParametersSavedText = "範本參數已保存；尚未套用薪資公式";
constexpr std::string_view kParametersMissingText = "缺少範本參數";
constexpr std::string_view kParametersNotJsonText = "範本參數 JSON 格式錯誤";
constexpr std::string_view kBadVersionIdText = "資料版本編號無效";
constexpr std::string_view kActivatedText = "已將此官方資料版本設為待薪資計算使用；舊版本保留";
constexpr std::string_view kCatalogueSavedText = "政府資料目錄設定已儲存";
constexpr std::string_view kSystemPermission = "system";
constexpr std::string_view kRevokedText = "已撤銷此官方資料版本；未定稿月份不再使用此版本";
constexpr std::string_view kLinkedText = "已指定歸屬";
// Stored in the audit entries as their action, so changing it would separate new entries from
// those already written.
constexpr std::string_view kLinkAuditAction = "person_link_assign";
// Filled with the table, the row id and the identity id as received.
constexpr std::string_view kLinkAuditTemplate = "table={};id={};person_id={}";
// Filled with the version: "試算已保存為 v3；尚未定稿。".
constexpr std::string_view kCalculatedTemplate = "試算已保存為 v{}；尚未定稿。";

// The whole runs view as one gzip member: the text between the snapshots deflated now, each
// snapshot as the piece it was deflated into once; none when zlib fails.
std::optional<std::string> gzip_of_parts(const payroll_runs::RunsViewParts& parts,
                                         const std::vector<std::string_view>& gaps) {
  // Deflates the snapshots up front at the level that is asked for again below, where a null piece
  // means that one could not be deflated.
  payroll_runs::deflate_snapshots(parts, http::kAnswerGzipLevel);
  std::vector<zip::DeflatedPiece> deflated_gaps;
  deflated_gaps.reserve(gaps.size());
  for (std::string_view gap : gaps) {
    auto piece = zip::deflate_piece(gap, http::kAnswerGzipLevel);
    if (!piece) return std::nullopt;
    deflated_gaps.push_back(std::move(*piece));
  }
  // Pointers to the gap pieces are taken in a second loop, once deflated_gaps has stopped growing,
  // because a vector that reallocates would leave them dangling.
  std::vector<const zip::DeflatedPiece*> order;
  // There is one more gap than there are snapshots, so the order starts and ends with a gap. With
  // two snapshots it is gap 0, snapshot 0, gap 1, snapshot 1, gap 2, and the break at i = 2 keeps
  // the loop from reading a third snapshot.
  for (std::size_t i = 0; i < deflated_gaps.size(); ++i) {
    order.push_back(&deflated_gaps[i]);
    if (i == parts.snapshots.size()) break;
    const zip::DeflatedPiece* snapshot = parts.snapshots[i].snapshot->deflated(http::kAnswerGzipLevel);
    if (!snapshot) return std::nullopt;
    order.push_back(snapshot);
  }
  return zip::gzip_of_pieces(order, http::kAnswerGzipLevel);
}

// A refusal of the form itself; the route's row says how it goes out.
base::Refusal bad_input(std::string_view text) { return base::refuse(base::RefusalKind::invalid_input, text).error(); }

// For views that arrive as finished text: the text is wrapped as a document, and a refusal passes
// through unchanged. The overload below takes views that are already a Document, so handlers can
// call view_answer without caring which of the two they got.
RouteResult view_answer(base::Outcome<std::string> view) {
  if (!view) return std::move(view.error());
  return base::document(std::move(*view));
}
RouteResult view_answer(base::Outcome<base::Document> view) { return outcome_result(std::move(view)); }

// Runs one change in a BEGIN IMMEDIATE transaction on the request's connection and commits it
// when the change succeeds; a refusal drops the transaction, and with it every row written.
template <class Change>
RouteResult in_transaction(RequestContext& ctx, Change&& change) {
  // IMMEDIATE takes SQLite's write lock at the start, so what the change reads cannot be altered
  // by another writer before it writes. A failure to get the lock is answered before the change
  // has run.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  // The change's value is the message shown to the user. It is held back until the commit has
  // succeeded, so a failed commit is answered as a database refusal and not as a success.
  base::Outcome<std::string> done = change(*ctx.db);
  if (!done) return std::move(done.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(*done);
}

// An absent id, an unreadable one and a sent 0 all come out as 0, and the function that receives
// the id has to deal with it. Use version_id where the difference matters.
std::int64_t id_or_zero(const http::ParamMap& form) {
  return base::parse_i64(http::query_value(form, "id")).value_or(0);
}

// The version id of the activation and the revocation, read before the database is touched.
std::optional<std::int64_t> version_id(const http::ParamMap& form) {
  return base::parse_i64(http::query_value(form, "id"));
}

// One payroll setup change in one transaction: the form, its `id` (0 when absent) and the actor.
template <class Change>
RouteResult setup_change(const HttpRequest& req, RequestContext& ctx, Change change) {
  // Form, id and actor are read before the transaction begins, which keeps parsing out of the time
  // the write lock is held. The lambda may capture them by reference because in_transaction calls
  // it before returning.
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::int64_t id = id_or_zero(form);
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> { return change(db, form, id, actor); });
}


// Exactly "1" counts as ticked; "true" and "on" do not, unlike in override_flag.
bool ticked(const http::ParamMap& form, std::string_view name) { return http::param_str(form, name) == "1"; }

// Builds the form without refusing anything. `id` stays optional, so a missing id can be told from
// a sent 0. The two flags at the end work the opposite way to ticked: they are on unless the value
// is exactly "0", so a client that leaves them out gets true.
payroll::RecurringItemForm recurring_item_form(const http::ParamMap& form) {
  const auto field = [&](std::string_view name) { return http::param_string(form, name); };
  return {.id = base::parse_i64(http::query_value(form, "id")),
          .user_no = base::read_sent(base::parse_u32, http::param_str(form, "user_no")),
          .kind = field("kind"),
          .label = field("label"),
          .amount = base::read_sent(base::parse_i64, http::param_str(form, "amount")),
          .from_month = payroll::parse_year_month(http::param_str(form, "from_month")),
          .to_month = payroll::read_month_or_none(http::param_str(form, "to_month")),
          .note = field("note"),
          .counts_as_wage = http::param_str(form, "counts_as_wage") != "0",
          .prorate_on_partial_month = http::param_str(form, "prorate_on_partial_month") != "0"};
}

payroll::MinimumWageForm minimum_wage_form(const http::ParamMap& form) {
  return {.effective_from = base::read_sent(payroll::parse_exact_date, http::param_str(form, "effective_from")),
          .monthly = base::read_sent(base::parse_i64, http::param_str(form, "monthly")),
          .hourly = base::read_sent(base::parse_i64, http::param_str(form, "hourly")),
          .source_note = http::param_string(form, "source_note")};
}

// The leave types' ticks arrive as `affects_<key>`.
constexpr std::string_view kAffectsPrefix = "affects_";

// Collects the rules form from fixed field names plus one tick for each known leave type. Numbers
// go through read_sent, so an unreadable amount reaches save_payroll_rules as such and is not
// turned into 0 here.
payroll::PayrollRulesForm payroll_rules_form(const http::ParamMap& form) {
  const auto field = [&](std::string_view name) { return http::param_string(form, name); };
  const auto whole = [&](std::string_view name) {
    return base::read_sent(base::parse_i64, http::param_str(form, name));
  };
  payroll::PayrollRulesForm r{.attendance_bonus_amount = whole("attendance_bonus_amount"),
                              .sick_protected_days = whole("sick_protected_days"),
                              .personal_method = field("personal_method"),
                              .overtime_basis = field("overtime_basis"),
                              .bonus_pay_types = field("bonus_pay_types"),
                              .bonus_partial_month = field("bonus_partial_month"),
                              .late_bonus_method = field("late_bonus_method"),
                              .absent_bonus_method = field("absent_bonus_method"),
                              .affects = {},
                              .late_early_deduct = ticked(form, "late_early_deduct"),
                              .absent_deduct = ticked(form, "absent_deduct")};
  // The loop runs over the known leave types, not over what was sent. A type with key `x` is
  // looked up as `affects_x` and gets an entry either way, false when it is not ticked, while sent
  // names that match no type are ignored.
  for (const auto& t : payroll::RULE_LEAVE_TYPES)
    r.affects.emplace(std::string(t.key), ticked(form, std::string(kAffectsPrefix) + std::string(t.key)));
  return r;
}

// Positions separated by commas, each trimmed, blank pieces skipped.
base::Sent<std::vector<std::uint32_t>> position_list(std::string_view text) {
  // "3, 7,,12" gives 3, 7 and 12. "3,x,9" gives no list at all but an Unread holding "x", the
  // first piece that is not a number. Empty text gives an empty list, not an error, and repeated
  // positions are kept.
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ',')) {
    piece = base::trim_space(piece);
    if (piece.empty()) continue;
    auto n = base::parse_u32(piece);
    if (!n) return std::unexpected(base::Unread{std::string(piece)});
    out.push_back(*n);
  }
  return out;
}

// With no positions sent, user_nos is a list that was read and is empty, so the case of nobody
// chosen is left to exclude_from_payroll.
payroll::PayrollExclusionForm exclusion_form(const http::ParamMap& form) {
  return {.user_nos = position_list(http::query_value(form, "user_nos")),
          .effective_from = base::read_sent(base::parse_iso_date, http::query_value(form, "effective_from")),
          .exception_note = http::query_value_string(form, "exception_note")};
}

// The month override's two ticks take "1", "true" or "on".
bool override_flag(const http::ParamMap& form, std::string_view name) {
  const std::string_view v = http::param_str(form, name);
  return v == "1" || v == "true" || v == "on";
}

// The insured dates are read with payroll's exact date parser, passed in explicitly;
// pay_profile_form calls the same helper with its default parser.
payroll::MonthOverrideForm month_override_form(const http::ParamMap& form) {
  return {.month = payroll::parse_year_month(http::param_str(form, "month")),
          .user_no = base::read_sent(base::parse_u32, http::param_str(form, "user_no")),
          .insured_start = base::read_sent_date(http::param_str(form, "insured_start"), payroll::parse_exact_date),
          .insured_end = base::read_sent_date(http::param_str(form, "insured_end"), payroll::parse_exact_date),
          .health_moved_out = override_flag(form, "health_moved_out"),
          .leave_prepaid = override_flag(form, "leave_prepaid")};
}

// The text fields have to be owned strings. add_payroll_item builds this form from a temporary map
// that is gone before the transaction starts, so a view from query_value stored here would dangle.
// The two nhi flags are on for exactly "1".
payroll::PayrollItemForm payroll_item_form(const http::ParamMap& form) {
  const auto field = [&](std::string_view name) { return http::query_value_string(form, name); };
  return {.month = payroll::parse_year_month(http::query_value(form, "month")),
          .user_no = base::read_sent(base::parse_u32, http::query_value(form, "user_no")),
          .payment_date = base::read_sent(payroll::parse_exact_date, http::query_value(form, "payment_date")),
          .kind = field("kind"),
          .amount = base::read_sent(base::parse_i64, http::query_value(form, "amount")),
          .adjustment_target = field("adjustment_target"),
          .withholding_method = field("withholding_method"),
          .nhi_company_salary = http::query_value(form, "nhi_company_salary") == "1",
          .nhi_employee_bonus = http::query_value(form, "nhi_employee_bonus") == "1",
          .label = field("label"),
          .note = field("note")};
}

// Gathers one person's pay profile from the posted fields. Like the item form it must own its
// text, since save_pay_profile also builds it from a temporary map.
payroll::PayProfileForm pay_profile_form(const http::ParamMap& form) {
  const auto field = [&](std::string_view name) { return http::query_value_string(form, name); };
  const auto whole = [&](std::string_view name) { return base::read_sent(base::parse_i64, http::query_value(form, name)); };
  const auto real = [&](std::string_view name) { return base::read_sent(base::parse_f64, http::query_value(form, name)); };
  // The daily and hourly rates have a fallback of 0, unlike the other amounts, which are read
  // through `whole` without one.
  const auto rate = [&](std::string_view name) {
    return base::read_sent_or(base::parse_i64, http::query_value(form, name), std::int64_t{0});
  };
  // `included` is true for exactly "1", so a request that omits it saves the person as not
  // included. The two pension rates are read as fractional numbers, while disaster_rate_bp is a
  // whole number.
  return {.user_no = base::read_sent(base::parse_u32, http::query_value(form, "user_no")),
          .effective_from = base::read_sent(base::parse_iso_date, http::query_value(form, "effective_from")),
          .base_salary = whole("base_salary"),
          .labor_wage = whole("labor_wage"),
          .health_wage = whole("health_wage"),
          .pension_wage = whole("pension_wage"),
          .disaster_wage = whole("disaster_wage"),
          .work_time_type = field("work_time_type"),
          .labor_status = field("labor_status"),
          .health_status = field("health_status"),
          .pension_status = field("pension_status"),
          .grade_overrides = field("grade_overrides"),
          .insured_from = base::read_sent_date(http::query_value(form, "insured_from")),
          .health_dependents = whole("health_dependents"),
          .tax_dependents = whole("tax_dependents"),
          .monthly_withholding_method = field("monthly_withholding_method"),
          .tax_residency = field("tax_residency"),
          .pay_type = field("pay_type"),
          .daily_rate = rate("daily_rate"),
          .hourly_rate = rate("hourly_rate"),
          .employer_pension_rate = real("employer_pension_rate"),
          .voluntary_pension_rate = real("voluntary_pension_rate"),
          .disaster_rate_bp = whole("disaster_rate_bp"),
          .included = http::query_value(form, "included") == "1",
          .exception_note = field("exception_note")};
}

// `date` is passed on as plain text, not parsed like the dates of the other forms, so its checking
// falls to save_publish_signoff.
payroll::PublishSignoffForm publish_signoff_form(const http::ParamMap& form) {
  return {.signer = http::param_string(form, "signer"),
          .date = http::param_string(form, "date"),
          .note = http::param_string(form, "note"),
          .confirmed = ticked(form, "confirm")};
}

}  // namespace

// Stands outside the unnamed namespace and so has external linkage, which lets other code build
// the same query from a parsed map. An unreadable wage keeps its text through read_sent, while an
// unreadable position simply becomes none. A work time type other than "part_time" counts as not
// part time.
payroll::GradeQuery grade_query(const http::ParamMap& query) {
  return {.month = payroll::parse_year_month(http::query_value(query, "month")),
          .wage = base::read_sent(base::parse_i64, http::query_value(query, "wage")),
          .user_no = base::parse_u32(http::query_value(query, "user_no")),
          .part_time = http::query_value(query, "work_time_type") == "part_time"};
}

RouteResult read_payroll_rules(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::payroll_rules_view(*ctx.db));
}

RouteResult list_recurring_payroll_items(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::payroll_recurring_items_json(*ctx.db));
}

RouteResult list_industry_templates(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::industry_templates_json(*ctx.db));
}

RouteResult select_industry_template(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string code(http::query_value(form, "template_id"));
  const std::int64_t actor = principal(ctx).id;
  // The return type is spelled out because the two returns differ, an unexpected error and a
  // string; without it the lambda's type could not be deduced.
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> {
    if (auto s = payroll::select_industry_template(db, code, actor); !s) return std::unexpected(s.error());
    return std::string(kTemplateSelectedText);
  });
}

RouteResult save_template_parameters(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // find_param gives a pointer, so a missing field gets its own refusal, whereas a field that was
  // sent empty goes on to the JSON parser. Both checks come before the transaction, so a malformed
  // form does not take the write lock.
  const std::string* text = http::find_param(form, "parameters");
  if (!text) return bad_input(kParametersMissingText);
  auto value = base::json::parse(*text);
  if (!value) return bad_input(kParametersNotJsonText);
  const std::string code(http::query_value(form, "template_id"));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> {
    if (auto s = payroll::save_template_parameters(db, code, *value, actor); !s) return std::unexpected(s.error());
    return std::string(kParametersSavedText);
  });
}

RouteResult save_recurring_payroll_item(const HttpRequest& req, RequestContext& ctx) {
  // The id from setup_change is ignored because the form carries its own optional id, which keeps
  // an absent id distinct from 0.
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    return payroll::save_recurring_item(db, recurring_item_form(form), actor);
  });
}

RouteResult delete_recurring_payroll_item(const HttpRequest& req, RequestContext& ctx) {
  // Without a readable `id` the deletion is asked for id 0, and its outcome depends on
  // delete_recurring_item.
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap&, std::int64_t id, std::int64_t actor) {
    return payroll::delete_recurring_item(db, id, actor);
  });
}

RouteResult save_minimum_wage(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    return payroll::save_minimum_wage(db, minimum_wage_form(form), actor);
  });
}

RouteResult save_payroll_rules(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    return payroll::save_payroll_rules(db, payroll_rules_form(form), actor);
  });
}

RouteResult exclude_from_payroll(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    return payroll::exclude_from_payroll(db, exclusion_form(form), actor);
  });
}

RouteResult save_company_disaster_rate(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    // The rate goes on as the text that was sent, so reading it and checking its range belong to
    // save_company_disaster_rate.
    return payroll::save_company_disaster_rate(db, http::query_value(form, "rate_bp"), actor);
  });
}

RouteResult save_payroll_month_override(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
    return payroll::save_month_override(db, month_override_form(form), actor);
  });
}

RouteResult set_payroll_item_origin(const HttpRequest& req, RequestContext& ctx) {
  return setup_change(req, ctx, [](db::Db& db, const http::ParamMap& form, std::int64_t id, std::int64_t actor) {
    return payroll::set_payroll_item_origin(db, id, http::query_value(form, "origin"), actor);
  });
}

RouteResult assign_payroll_person_link(const HttpRequest& req, RequestContext& ctx) {
  // Linking the row and writing the audit entry share one transaction: if the audit write fails,
  // the refusal drops the link too, so a link is not stored without its entry. A missing or
  // unreadable person_id is passed on as 0, and a failed link is answered as invalid input with
  // the text people gives.
  return setup_change(req, ctx,
                      [](db::Db& db, const http::ParamMap& form, std::int64_t id,
                         std::int64_t actor) -> base::Outcome<std::string> {
                        const std::string_view table = http::query_value(form, "table");
                        const std::int64_t person_id =
                            base::parse_i64(http::query_value(form, "person_id")).value_or(0);
                        if (auto linked = people::link_unlinked_rows(db, table, id, person_id); !linked)
                          return base::refuse(base::RefusalKind::invalid_input, linked.error().text);
                        if (auto a = auth::write_audit(db, actor, kLinkAuditAction,
                                                       fmt::format(kLinkAuditTemplate, table, id, person_id),
                                                       auth::AuditWord::saved);
                            !a)
                          return db::refused(a.error());
                        return std::string(kLinkedText);
                      });
}

RouteResult list_payroll_sources(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::payroll_sources_json(*ctx.db));
}

RouteResult suggest_insurance_grades(const HttpRequest& req, RequestContext& ctx) {
  return view_answer(payroll::suggest_insurance_grades(*ctx.db, grade_query(http::parse_query(req.query))));
}

RouteResult sync_payroll_source(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // No transaction is opened here, so whatever grouping the sync's writes have comes from
  // sync_payroll_source. Look there before wrapping this call in in_transaction, because SQLite
  // refuses a BEGIN inside an open transaction.
  auto done = payroll::sync_payroll_source(*ctx.db, http::query_value(form, "source"), principal(ctx).id);
  if (!done) return std::move(done.error());
  return base::said(*done);
}

RouteResult show_catalogue_settings(const HttpRequest&, RequestContext& ctx) {
  const payroll::CatalogueSettings s = payroll::catalogue_settings();
  // may_edit tells the page whether this account holds the "system" permission. It sits beside the
  // settings, which are shown in the same way to callers without it.
  return base::answer_with_ok(
      true,
      base::json::ordered({{"base", s.base}, {"ca_file", s.ca_file}, {"may_edit", holds(ctx, kSystemPermission)}}));
}

RouteResult save_catalogue_settings(const HttpRequest& req, RequestContext&) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // The request's connection is not handed over, so this change is not part of a transaction on
  // it.
  auto saved = payroll::save_catalogue_settings(http::query_value(form, "base"), http::query_value(form, "ca_file"));
  if (!saved) return std::move(saved.error());
  return base::said(kCatalogueSavedText);
}

RouteResult activate_payroll_source(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // An id that cannot be read is refused before payroll is called, and so cannot turn into an
  // activation of version 0.
  const auto id = version_id(form);
  if (!id) return bad_input(kBadVersionIdText);
  // Called directly on the connection, as the sync is, while the revocation below runs inside
  // in_transaction. The applicable_from text is passed on unread.
  auto done = payroll::activate_payroll_source(*ctx.db, *id, http::query_value(form, "applicable_from"), principal(ctx).id);
  if (!done) return std::move(done.error());
  return base::said(kActivatedText);
}

RouteResult revoke_payroll_source(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const auto id = version_id(form);
  if (!id) return bad_input(kBadVersionIdText);
  const std::string reason(http::query_value(form, "reason"));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> {
    if (auto r = payroll::revoke_payroll_source(db, *id, reason, actor); !r) return std::unexpected(r.error());
    return std::string(kRevokedText);
  });
}

RouteResult show_payroll_month(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  return view_answer(payroll::payroll_month_overview(*ctx.db, http::query_value(query, "month")));
}

RouteResult show_company_disaster_rate(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::company_disaster_rate_json(*ctx.db));
}

RouteResult show_person_pay_profile(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  // An absent or unreadable position arrives as an empty optional, not as position 0, so
  // payroll_person_profile can tell the two apart.
  return view_answer(payroll::payroll_person_profile(*ctx.db, base::parse_u32(http::query_value(query, "user_no")),
                                                     http::query_value(query, "month")));
}

RouteResult add_payroll_item(const HttpRequest& req, RequestContext& ctx) {
  const payroll::PayrollItemForm form = payroll_item_form(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  // save_payroll_item already returns the message as an Outcome, so its result can go through
  // in_transaction without a wrapper that adds a fixed text.
  return in_transaction(ctx, [&](db::Db& db) { return payroll::save_payroll_item(db, form, actor); });
}

RouteResult delete_payroll_item(const HttpRequest& req, RequestContext& ctx) {
  const std::int64_t id = id_or_zero(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) { return payroll::delete_payroll_item(db, id, actor); });
}

RouteResult save_pay_profile(const HttpRequest& req, RequestContext& ctx) {
  const payroll::PayProfileForm form = pay_profile_form(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  // The transaction is written out because in_transaction carries a single message, and a saved
  // profile also has a note on the grades. The order is the same: change, commit, then answer,
  // with an early return dropping the rows.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  auto saved = payroll::save_payroll_profile(*ctx.db, form, actor);
  if (!saved) return std::move(saved.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  // With no note the answer is the plain message; otherwise it becomes an object with both `msg`
  // and `grades_note`, so a client has to accept either form.
  if (saved->grades_note.empty()) return base::said(saved->message);
  return base::answer_with_ok(
      true, base::json::ordered({{"msg", std::move(saved->message)}, {"grades_note", std::move(saved->grades_note)}}));
}

RouteResult calculate_payroll_run(const HttpRequest& req, RequestContext& ctx) {
  const std::string month(http::query_value(http::parse_query(req.body_text), "month"));
  const std::int64_t actor = principal(ctx).id;
  // Written out like save_pay_profile, since the answer needs the run's id, version and hash and
  // not just a message. They are sent after the commit, so a client does not receive the id of a
  // run that was rolled back.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  auto run = payroll_runs::calculate_payroll_run(*ctx.db, month, actor);
  if (!run) return std::move(run.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::answer_with_ok(true, base::json::ordered({{"id", run->id},
                                                         {"version", run->version},
                                                         {"sha256", run->sha256},
                                                         {"msg", fmt::format(kCalculatedTemplate, run->version)}}));
}

RouteResult approve_payroll_run(const HttpRequest& req, RequestContext& ctx) {
  const std::int64_t id = id_or_zero(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> {
    // The id may be 0 when none was sent, and approve_payroll_run's error is then what the user
    // sees.
    if (auto a = payroll_runs::approve_payroll_run(db, id, actor); !a) return std::unexpected(a.error());
    return std::string(payroll_runs::kApprovedText);
  });
}

RouteResult reopen_payroll_run(const HttpRequest& req, RequestContext& ctx) {
  // The permission is checked before the form is parsed or the write lock taken, so an account
  // without it learns nothing about the run.
  if (!holds(ctx, "system")) return refused(payroll_runs::kReopenNeedsSystemText);
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::int64_t id = id_or_zero(form);
  const std::string reason(http::query_value(form, "reason"));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<std::string> {
    if (auto r = payroll_runs::reopen_payroll_run(db, id, reason, actor); !r) return std::unexpected(r.error());
    return std::string(payroll_runs::kReopenedText);
  });
}

RouteResult save_publish_signoff(const HttpRequest& req, RequestContext& ctx) {
  const payroll::PublishSignoffForm form = publish_signoff_form(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) { return payroll::save_publish_signoff(db, form, actor); });
}

RouteResult publish_payroll_run(const HttpRequest& req, RequestContext& ctx) {
  const std::int64_t id = id_or_zero(http::parse_query(req.body_text));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) { return payroll::publish_payroll_run(db, id, actor); });
}

// Sends the runs view with the stored snapshots inserted into its text. The head document is
// rendered without them, cut at the places where they belong, and the pieces are then sent in
// turn, so the long snapshots are neither parsed again nor, on the uncompressed path, copied into
// one string.
RouteResult show_payroll_runs(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  auto parts = payroll_runs::payroll_runs_view_parts(*ctx.db, http::query_value(query, "month"));
  if (!parts) return std::move(parts.error());
  // The answer's text between the snapshots. The versions' text stands last among its long
  // pieces: only a flag follows it.
  const std::string& runs = parts->head.body.object.at("runs").text;
  const std::string head = http::document_text(parts->head);
  // The snapshot offsets count from the start of the runs text, so its place in the whole document
  // has to be found first. The search runs from the end, because an earlier field could contain
  // the same text.
  const std::size_t runs_at = head.rfind(runs);
  std::vector<std::string_view> gaps;
  std::size_t from = 0;
  // Grows into the full uncompressed length: the head plus the snapshot texts. It decides whether
  // compressing is worthwhile and is the length given to response_head, so it must match the bytes
  // written below.
  std::size_t total = head.size();
  for (const auto& p : parts->snapshots) {
    // With runs_at 40, offsets 10 and 25 and a head of 80 bytes, the cuts fall at 50 and 65,
    // giving the gaps 0-50, 50-65 and 65-80. The offsets must be in ascending order, or the
    // unsigned at - from would wrap. The gaps are views into head, which has to outlive the sends.
    const std::size_t at = runs_at + p.at;
    gaps.push_back(std::string_view(head).substr(from, at - from));
    total += p.snapshot->text().size();
    from = at;
  }
  gaps.push_back(std::string_view(head).substr(from));
  if (ctx.takes_gzip && http::worth_compressing(http::kContentJson, total))
    if (auto gzipped = gzip_of_parts(*parts, gaps)) return Done{ctx.answer_gzipped(http::kStatusOk, http::kContentJson, *gzipped)};
  // Alternates gap and snapshot in the order gzip_of_parts uses, ending with the last gap, so both
  // ways of sending yield the same text.
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    pieces.push_back(gaps[i]);
    if (i < parts->snapshots.size()) pieces.push_back(parts->snapshots[i].snapshot->text());
  }
  // Also reached when the client takes gzip but the total is not worth compressing. Here the
  // pieces are joined, since ctx.answer wants the body as one text.
  if (ctx.takes_gzip) {
    // Deflating failed: the answer goes out as every answer does then.
    std::string whole;
    whole.reserve(total);
    for (std::string_view piece : pieces) whole += piece;
    return Done{ctx.answer(http::kStatusOk, http::kContentJson, whole)};
  }
  // Has to be a named local that lives until the function returns; an unnamed temporary would be
  // destroyed before the writes below.
  const net::HeldSends together(ctx.conn);
  // From here on a failure is returned as Done with the write's status and not as a refusal,
  // because part of an answer may already be on the wire and a second one cannot follow it.
  if (auto st = ctx.write(http::response_head(http::kStatusOk, http::kContentJson, total, {})); !st) return Done{st};
  for (std::string_view piece : pieces)
    if (auto st = ctx.write(piece); !st) return Done{st};
  return Done{{}};
}

RouteResult show_payroll_runs_review(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  return view_answer(payroll_runs::payroll_runs_review(*ctx.db, http::query_value(query, "month")));
}

RouteResult show_payroll_run_people(const HttpRequest& req, RequestContext& ctx) {
  // The id comes from the query here, as this is a read; id_or_zero works on either kind of parsed
  // map.
  return view_answer(payroll_runs::payroll_run_people(*ctx.db, id_or_zero(http::parse_query(req.query))));
}

RouteResult show_payroll_run_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  // A missing or unreadable index becomes -1, not 0 as ids do, so it cannot pass for a sent index
  // of 0.
  const std::int64_t index = base::parse_i64(http::query_value(query, "index")).value_or(-1);
  return view_answer(payroll_runs::payroll_run_person(*ctx.db, id_or_zero(query), index));
}

RouteResult check_payroll_health(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  return view_answer(payroll_runs::payroll_health_checks(*ctx.db, http::query_value(query, "month")));
}

}  // namespace api
