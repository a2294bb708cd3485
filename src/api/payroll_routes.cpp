#include "api/payroll_routes.h"

#include "base/json.h"
#include "base/parse.h"
#include "http/params.h"
#include "payroll/industry_templates.h"
#include "payroll/minimum_wages.h"
#include "payroll/payroll_item_origin.h"
#include "payroll/payroll_rules.h"
#include "payroll/recurring_items.h"
#include "payroll/template_parameters.h"

namespace api {
namespace {

constexpr std::string_view kTemplateSelectedText = "行業範本選擇已保存；未套用薪資數值或公式";
constexpr std::string_view kParametersSavedText = "範本參數已保存；尚未套用薪資公式";
constexpr std::string_view kParametersMissingText = "缺少範本參數";
constexpr std::string_view kParametersNotJsonText = "範本參數 JSON 格式錯誤";

http::HttpResponse refusal(std::string_view status, std::string_view text) {
  return http::HttpResponse{status, http::kContentJson, http::json_error(false, text)};
}

http::HttpResponse view_answer(payroll::Outcome<std::string> view, std::string_view failure_status) {
  if (!view) return refusal(failure_status, view.error().text);
  return http::json_ok(std::move(*view));
}

// Runs one change in a BEGIN IMMEDIATE transaction on the request's connection and commits it
// when the change succeeds; a refusal drops the transaction, and with it every row written.
template <class Change>
http::HttpResponse in_transaction(RequestContext& ctx, Change&& change) {
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return refusal(http::kStatusBadRequest, tx.error().display());
  payroll::Outcome<std::string> done = change(*ctx.db);
  if (!done) return refusal(http::kStatusBadRequest, done.error().text);
  if (auto c = tx->commit(); !c) return refusal(http::kStatusBadRequest, c.error().display());
  return http::json_answer(true, *done);
}

std::int64_t id_or_zero(const http::ParamMap& form) {
  return base::parse_i64(http::query_value(form, "id")).value_or(0);
}

using SetupChange = payroll::Outcome<std::string> (*)(db::Db& db, const http::ParamMap& form, std::int64_t id,
                                                      std::int64_t actor);
struct SetupRoute {
  std::string_view path;
  SetupChange change;
};

// The shared block's routes; a later route of the block joins here.
constexpr SetupRoute kSetupRoutes[] = {
    {"/api/payroll/recurring/save",
     [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
       return payroll::save_recurring_item(db, form, actor);
     }},
    {"/api/payroll/recurring/delete",
     [](db::Db& db, const http::ParamMap&, std::int64_t id, std::int64_t actor) {
       return payroll::delete_recurring_item(db, id, actor);
     }},
    {"/api/payroll/minimum-wage/save",
     [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
       return payroll::save_minimum_wage(db, form, actor);
     }},
    {"/api/payroll/rules/save",
     [](db::Db& db, const http::ParamMap& form, std::int64_t, std::int64_t actor) {
       return payroll::save_payroll_rules(db, form, actor);
     }},
    {"/api/payroll/item/origin",
     [](db::Db& db, const http::ParamMap& form, std::int64_t id, std::int64_t actor) {
       return payroll::set_payroll_item_origin(db, id, http::query_value(form, "origin"), actor);
     }},
};

}  // namespace

RouteResult read_payroll_rules(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::payroll_rules_view(*ctx.db), http::kStatusBadRequest);
}

RouteResult list_recurring_payroll_items(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::payroll_recurring_items_json(*ctx.db), http::kStatusBadRequest);
}

RouteResult list_industry_templates(const HttpRequest&, RequestContext& ctx) {
  return view_answer(payroll::industry_templates_json(*ctx.db), http::kStatusServerError);
}

RouteResult select_industry_template(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string code(http::query_value(form, "template_id"));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> payroll::Outcome<std::string> {
    if (auto s = payroll::select_industry_template(db, code, actor); !s) return std::unexpected(s.error());
    return std::string(kTemplateSelectedText);
  });
}

RouteResult save_template_parameters(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* text = http::find_param(form, "parameters");
  if (!text) return refusal(http::kStatusBadRequest, kParametersMissingText);
  auto value = base::json::parse(*text);
  if (!value) return refusal(http::kStatusBadRequest, kParametersNotJsonText);
  const std::string code(http::query_value(form, "template_id"));
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) -> payroll::Outcome<std::string> {
    if (auto s = payroll::save_template_parameters(db, code, *value, actor); !s) return std::unexpected(s.error());
    return std::string(kParametersSavedText);
  });
}

RouteResult change_payroll_setup(const HttpRequest& req, RequestContext& ctx) {
  const SetupRoute* route = nullptr;
  for (const SetupRoute& r : kSetupRoutes)
    if (r.path == req.path) route = &r;
  if (!route) return Pass{};
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::int64_t id = id_or_zero(form);
  const std::int64_t actor = principal(ctx).id;
  return in_transaction(ctx, [&](db::Db& db) { return route->change(db, form, id, actor); });
}

}  // namespace api
