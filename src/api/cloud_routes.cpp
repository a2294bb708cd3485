#include "api/cloud_routes.h"

#include "auth/account_email.h"
#include "auth/audit.h"
#include "auth/support.h"
#include "base/parse.h"
#include "base/json.h"
#include "base/strings.h"
#include "cloud/share_target.h"
#include "cloud/brand.h"
#include "cloud/cloud_requests.h"
#include "cloud/heartbeat.h"
#include "http/answers.h"
#include "http/params.h"
#include "remote/cloud_page.h"
#include "remote/remote_settings.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kNoImageText = "沒有這張圖";
constexpr std::string_view kCustomHostAction = "cloud_custom_host";
constexpr std::string_view kHostTargetPrefix = "host=";
constexpr std::string_view kNeedEmailText = "開啟遠端網址前請先填您的 Email：從外網登入時，驗證碼會寄到這裡。";
constexpr std::string_view kRemoteOnAction = "cloud_remote_on";
constexpr std::string_view kRemoteOffAction = "cloud_remote_off";
constexpr std::string_view kPortTargetPrefix = "port=";

// The text after the first "name=" of the raw query up to the next "&", not decoded.
std::string_view raw_query_value(std::string_view query, std::string_view name_eq) {
  const auto at = query.find(name_eq);
  if (at == std::string_view::npos) return {};
  std::string_view rest = query.substr(at + name_eq.size());
  return rest.substr(0, rest.find('&'));
}

// The answer of sync and feedback: a refusal carries the members the console's forms read.
RouteResult message_or_refusal(const base::Outcome<std::string>& result) {
  if (result) return base::said(*result);
  base::Document refusal = base::answer_with_ok(
      false, json::Object{{"field", ""}, {"msg", result.error().text}, {"old_email", ""}, {"step", ""}});
  return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::document_text(std::move(refusal))};
}

// The message, or the refusal for the row to answer.
RouteResult message_answer(const base::Outcome<std::string>& result) {
  if (result) return base::said(*result);
  return result.error();
}

}  // namespace

RouteResult show_brand_card(const HttpRequest&, RequestContext& ctx) { return cloud::brand_card_api(ctx.db_path); }

RouteResult show_brand_image(const HttpRequest& req, RequestContext& ctx) {
  auto image = cloud::serve_brand_image(ctx.db_path, raw_query_value(req.query, "kind="));
  // A missing image is a plain-text 404, as a missing file is.
  if (!image) return Done{ctx.answer(http::kStatusNotFound, http::kContentPlainUtf8, kNoImageText)};
  return Done{ctx.answer(http::kStatusOk, image->content_type, image->bytes)};
}

RouteResult look_up_dealer_code(const HttpRequest& req, RequestContext&) {
  auto name = cloud::lookup_dealer_code(raw_query_value(req.query, "code="));
  if (!name) return name.error();
  return base::answer_with_ok(true, json::Object{{"name", *name}});
}

RouteResult show_cloud_status(const HttpRequest&, RequestContext& ctx) {
  return remote::remote_status_document(ctx.db_path, ctx.connect);
}

RouteResult show_share_link(const HttpRequest&, RequestContext& ctx) {
  json::Value share = cloud::share_status(*ctx.db, true);
  return base::answer_with_ok(true, std::move(share));
}

RouteResult sync_with_cloud(const HttpRequest&, RequestContext& ctx) {
  return message_or_refusal(cloud::send_heartbeat(ctx.db_path, ctx.connect));
}

RouteResult request_cloud_custom_host(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const bool refresh = http::query_value(form, "refresh") == "1";  // no other spelling counts
  const std::string_view host = http::query_value(form, "hostname");
  auto result = cloud::request_custom_host(ctx.db_path, host, refresh);
  if (!refresh && ctx.db) {
    // The row records the outcome; failing to write it never changes the answer.
    (void)auth::write_audit(*ctx.db, ctx.actor(), kCustomHostAction,
                            std::string(kHostTargetPrefix) + std::string(base::trim_space(host)),
                            result ? auth::AuditWord::ok : auth::AuditWord::failed);
  }
  return message_answer(result);
}

RouteResult send_cloud_feedback(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto field = [&](std::string_view name) { return std::string(http::query_value(form, name)); };
  const cloud::Feedback feedback{field("kind"),  field("subject"), field("message"), field("contact"),
                                 field("email"), field("phone"),   field("diag")};
  return message_or_refusal(cloud::send_feedback(ctx.db_path, feedback));
}

RouteResult save_support_switches(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto saved = auth::save_support_settings(*ctx.db, http::query_value(form, "enabled") == "1",
                                           base::parse_i64(http::query_value(form, "group")),
                                           http::query_value(form, "lan") == "1", principal(ctx).id);
  if (!saved) return saved.error();
  // The cloud learns the new switches at once; its answer does not change this one.
  (void)cloud::send_heartbeat(ctx.db_path, ctx.connect);
  return base::said(auth::kSupportSavedText);
}

RouteResult switch_remote_url(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const bool enabled = http::query_value(form, "enabled") == "1";
  const std::string_view port = http::query_value(form, "port");
  // Codes of a sign-in from outside are mailed; a manager without an address could not get in.
  if (enabled) {
    auto missing = auth::account_email_missing(*ctx.db, principal(ctx).id);
    // 400 with need_email beside the message, which the page reads: more than a refusal carries.
    if (missing && *missing)
      return Done{ctx.answer(http::kStatusBadRequest, http::kContentJson,
                             http::document_text(base::answer_with_ok(
                                 false, json::ordered({{"msg", kNeedEmailText}, {"need_email", true}}), 2)))};
  }
  auto result = remote::save_remote_settings(ctx.db_path, enabled, port);
  (void)auth::write_audit(*ctx.db, ctx.actor(), enabled ? kRemoteOnAction : kRemoteOffAction,
                          std::string(kPortTargetPrefix) + std::string(port),
                          result ? auth::AuditWord::ok : auth::AuditWord::failed);
  if (!result) return result.error();
  return base::said(*result);
}

}  // namespace api
