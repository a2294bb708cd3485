// Console routes of the payroll settings: the payroll rules, recurring items, minimum wages, the
// origin of undecided one-off items, the industry templates with their parameters, the official
// rate tables and the grade suggestion. Every change runs in one BEGIN IMMEDIATE transaction on
// the request's connection: a refusal rolls back the change together with the handler's audit
// row. The sync and the activation of official tables begin their own, the sync only after its
// downloads.
#pragma once

#include "api/context.h"
#include "http/params.h"
#include "payroll/grade_suggestion.h"

namespace api {

// The grade suggestion's question read from its query (`month`, `wage`, `user_no`,
// `work_time_type`).
payroll::GradeQuery grade_query(const http::ParamMap& query);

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

// The payroll setup changes, each in one transaction, answered with its text or its refusal:
// POST /api/payroll/recurring/save, /api/payroll/recurring/delete (`id`),
// /api/payroll/minimum-wage/save, /api/payroll/rules/save, /api/payroll/profile/exclude,
// /api/payroll/company-disaster-rate/save, /api/payroll/month-override/save,
// /api/payroll/item/origin (`id`, `origin`) and /api/payroll/person-link/assign (`table`, `id`,
// `person_id`).
RouteResult save_recurring_payroll_item(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_recurring_payroll_item(const HttpRequest& req, RequestContext& ctx);
RouteResult save_minimum_wage(const HttpRequest& req, RequestContext& ctx);
RouteResult save_payroll_rules(const HttpRequest& req, RequestContext& ctx);
RouteResult exclude_from_payroll(const HttpRequest& req, RequestContext& ctx);
RouteResult save_company_disaster_rate(const HttpRequest& req, RequestContext& ctx);
RouteResult save_payroll_month_override(const HttpRequest& req, RequestContext& ctx);
RouteResult set_payroll_item_origin(const HttpRequest& req, RequestContext& ctx);
RouteResult assign_payroll_person_link(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/sources: the stored versions of the official tables; 500 with the failure
// text.
RouteResult list_payroll_sources(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/grade-suggest (`month`, `wage`, `user_no`, `work_time_type`); 400 with the
// refusal.
RouteResult suggest_insurance_grades(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/sources/sync (`source`): 502 with every failure.
RouteResult sync_payroll_source(const HttpRequest& req, RequestContext& ctx);
// The open-data catalogue's address and extra certificate file: shown to the payroll page (with
// whether this account may change them) and changed by an account holding `system`.
RouteResult show_catalogue_settings(const HttpRequest& req, RequestContext& ctx);
RouteResult save_catalogue_settings(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/sources/activate (`id`, `applicable_from`).
RouteResult activate_payroll_source(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/sources/revoke (`id`, `reason`).
RouteResult revoke_payroll_source(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/setup (`month`): the month's staff with their profiles, items, recurring
// items, minimum wages, the attendance close and the usable official tables; 400 with the
// refusal.
RouteResult show_payroll_month(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/company-disaster-rate: the rate the profiles without their own rate take.
RouteResult show_company_disaster_rate(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/person-profile (`user_no`, `month`): one person's versions for the profile
// editor; 400 with the refusal.
RouteResult show_person_pay_profile(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/item/save: one one-off item of a month.
RouteResult add_payroll_item(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/item/delete (`id`).
RouteResult delete_payroll_item(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/profile/save: one version added or edited in place.
RouteResult save_pay_profile(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/calculate (`month`): the month computed and stored as a preview version,
// answered {"ok","id","version","sha256","msg"} in that order.
RouteResult calculate_payroll_run(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/approve (`id`).
RouteResult approve_payroll_run(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/reopen (`id`, `reason`): 403 before anything is read unless the account
// holds `system`.
RouteResult reopen_payroll_run(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/publish-signoff (`signer`, `date`, `note`, `confirm`).
RouteResult save_publish_signoff(const HttpRequest& req, RequestContext& ctx);

// POST /api/payroll/publish (`id`): an approved version made visible to employees.
RouteResult publish_payroll_run(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/runs (`month`): every version of the month with its review data; 400 with
// the failure.
RouteResult show_payroll_runs(const HttpRequest& req, RequestContext& ctx);

// The review page's own reads: GET /api/payroll/runs/review (`month`) the versions with their
// totals instead of their whole snapshots, GET /api/payroll/runs/people (`id`) one version's
// people table, GET /api/payroll/runs/person (`id`, `index`) one person's whole entry; 400 with
// the failure.
RouteResult show_payroll_runs_review(const HttpRequest& req, RequestContext& ctx);
RouteResult show_payroll_run_people(const HttpRequest& req, RequestContext& ctx);
RouteResult show_payroll_run_person(const HttpRequest& req, RequestContext& ctx);

// GET /api/payroll/health (`month`): the month's readiness checks; 400 with the failure.
RouteResult check_payroll_health(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
