// Console routes of the payroll settings: the payroll rules, recurring items, minimum wages, the
// origin of undecided one-off items, and the industry templates with their parameters. Every
// change runs in one BEGIN IMMEDIATE transaction on the request's connection: a refusal rolls
// back the change together with the handler's audit row.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/payroll/rules: the normalised rules and the leave types; 400 with the failure text.
RouteResult read_payroll_rules(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/recurring: the recurring items of current identities and the label
// suggestions; 400 with the failure text.
RouteResult list_recurring_payroll_items(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/templates: the three industry templates and the selection; 500 with the
// failure text.
RouteResult list_industry_templates(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/templates/select (`template_id`).
RouteResult select_industry_template(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/templates/parameters (`template_id`, `parameters`: the JSON object).
RouteResult save_template_parameters(const HttpRequest& req, RequestContext& ctx);

// The payroll setup changes that share one block, chosen by the exact path:
// POST /api/payroll/recurring/save, /api/payroll/recurring/delete (`id`),
// /api/payroll/minimum-wage/save, /api/payroll/rules/save and /api/payroll/item/origin (`id`,
// `origin`). A path the block does not know passes, so it is answered as unknown.
RouteResult change_payroll_setup(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
