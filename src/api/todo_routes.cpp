/*
 * Records an account's decisions about to-do items: each handler parses the form body, passes its
 * fields on as text and lets the to-do code judge them. The scope of a decision is derived from
 * the session's principal and never read from the form, so nothing sent in the body changes it.
 */
#include "api/todo_routes.h"

#include "http/params.h"
#include "todos/todo_actions.h"

namespace api {
namespace {

// Every refusal of a to-do decision, the database's included, answers 400 (its rows say so).
RouteResult outcome(const base::Outcome<std::string>& done) {
  if (done) return base::said(*done);
  return done.error();
}

}  // namespace

RouteResult snooze_todo_item(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  return outcome(todos::snooze_todo(*ctx.db, todos::todo_scope(principal(ctx)), http::query_value(form, "key"),
                                    http::query_value(form, "days"), http::query_value(form, "reason")));
}

RouteResult unsnooze_todo_item(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  return outcome(todos::unsnooze_todo(*ctx.db, todos::todo_scope(principal(ctx)), http::query_value(form, "key")));
}

RouteResult dismiss_todo_item(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  return outcome(todos::dismiss_todo(*ctx.db, todos::todo_scope(principal(ctx)), http::query_value(form, "key")));
}

}  // namespace api
