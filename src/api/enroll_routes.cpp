#include "api/enroll_routes.h"

#include "base/json.h"
#include "base/parse.h"
#include "http/params.h"
#include "jobs/enroll_cards.h"
#include "jobs/sync_preview.h"
#include "people/card_assignment.h"
#include "people/enrollment.h"
#include "people/identity.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kBadCursorText = "起點無效";

// A non-zero unsigned 32-bit number, else none.
std::optional<std::uint32_t> nonzero(const http::ParamMap& m, std::string_view name) {
  auto n = base::parse_u32(http::query_value(m, name));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

RouteResult person_answer(base::Outcome<people::PositionStatus> status) {
  if (!status) return status.error();
  return base::answer_with_ok(true, json::ordered({{"person", people::position_status_json(*status)}}));
}

RouteResult enroll_cards_answer(RequestContext& ctx, const http::ParamMap& m, std::optional<std::string_view> token) {
  auto doc = jobs::enroll_cards(*ctx.db, ctx.actor(), http::query_value(m, "entries"), token);
  if (!doc) return doc.error();
  return std::move(*doc);
}

}  // namespace

RouteResult read_enroll_swipes(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  const std::string device(http::query_value(m, "device"));
  if (!devices::find_active_device(ctx.devices, device)) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kPickActiveText)};
  const std::string* since_text = http::find_param(m, "since");
  if (!since_text) {
    auto newest = people::newest_event_id(*ctx.db);
    if (!newest) return base::Refusal{base::RefusalKind::storage, newest.error().display()};
    return base::answer_with_ok(true, json::ordered({{"since", *newest}, {"cards", json::Array{}}}));
  }
  auto since = base::parse_i64(*since_text);
  if (!since) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadCursorText)};
  auto cards = people::read_swipes(*ctx.db, device, *since);
  if (!cards) return base::Refusal{base::RefusalKind::storage, cards.error().display()};
  return base::answer_with_ok(true, json::ordered({{"since", *since}, {"cards", std::move(*cards)}}));
}

RouteResult list_enroll_positions(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(people::enroll_positions(*ctx.db));
}

RouteResult list_reserved_positions(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(people::enroll_reserved(*ctx.db));
}

RouteResult list_unregistered_cards(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(people::handle_enroll_unregistered(*ctx.db));
}

RouteResult read_enroll_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  std::optional<std::uint32_t> user_no = nonzero(m, "user_no");
  if (!user_no) {
    auto card = nonzero(m, "card_tag");
    if (!card) return base::Refusal{base::RefusalKind::invalid_input, std::string(people::kBadCardText)};
    auto holder = ctx.db->query_int("SELECT user_no FROM users WHERE card_tag=?1", *card);
    if (!holder) return base::Refusal{base::RefusalKind::storage, holder.error().display()};
    if (!*holder) return base::Refusal{base::RefusalKind::not_found, db::Error{db::ErrorKind::NoRows, 0, {}}.display()};
    user_no = static_cast<std::uint32_t>(**holder);
  }
  return person_answer(people::user_position_status(*ctx.db, *user_no));
}

RouteResult preview_enroll_cards(const HttpRequest& req, RequestContext& ctx) {
  return enroll_cards_answer(ctx, http::parse_query(req.body_text), std::nullopt);
}

RouteResult apply_enroll_cards(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  return enroll_cards_answer(ctx, m, http::query_value(m, "token"));
}

RouteResult rename_enrolled_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  const std::uint32_t user_no = base::parse_u32(http::query_value(m, "user_no")).value_or(0);
  const std::int64_t person_id = base::parse_i64(http::query_value(m, "person_id")).value_or(0);
  return person_answer(people::handle_enroll_name(*ctx.db, ctx.actor(), user_no, person_id,
                                                  http::query_value(m, "expected"), http::query_value(m, "name")));
}

}  // namespace api
