/*
 * Builds the public share page and answers its route. The route applies the rate limit, then
 * checks that the members module is on, then looks up the token; each step that fails sends the
 * same dead-link page and differs only in status. share_link_page does no lookups and depends on
 * its argument alone, and share_page_answer adds the fixed headers to every answer.
 */
#include "api/share_page.h"

#include <string_view>

#include "base/strings.h"
#include "home/usage_profile.h"
#include "http/request_lock.h"
#include "members/member_records.h"
#include "members/validity.h"
#include "text/qr_code.h"
#include "people/person_card.h"

namespace api {
namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<meta name=\"robots\" content=\"noindex\"><title>QR Code</title><style>"
    "body{margin:0;background:#f4f6f8;font-family:system-ui,sans-serif}"
    "main{box-sizing:border-box;max-width:420px;margin:24px auto;padding:24px;background:#fff;border-radius:12px;"
    "text-align:center}"
    ".qr svg{width:min(300px,78vw);height:auto}"
    "h1{font-size:22px}"
    ".m{color:#555;font-size:14px}"
    "</style></head><body><main>";
constexpr std::string_view kPageTail = "</main></body></html>";
constexpr std::string_view kDoorsLead = "<p class=\"m\">可進：";
constexpr std::string_view kNoDoors = "—";
constexpr std::string_view kShowHint = "<p class=\"m\">在讀頭前出示這個 QR Code；螢幕調亮一點比較好讀。請勿轉傳給別人。</p>";
constexpr std::string_view kDeadLink =
    "<h1>這個連結已經不能用</h1><p class=\"m\">可能已過期、已撤銷或打開太多次。請向櫃台索取新的連結。</p>";

}  // namespace

std::string share_link_page(const std::optional<members::MemberShareCard>& record) {
  std::string page(kPageHead);
  if (!record) {
    page += kDeadLink;
  } else {
    page += "<div class=\"qr\">";
    // Inserted unescaped because it is SVG markup; escaping it would show the source text instead
    // of the code. The name, validity and group are plain text and go through html_escape.
    page += text::qr_code_svg(people::qr_card_text(record->card_number));
    page += "</div><h1>";
    page += base::html_escape(record->masked_name);
    page += "</h1><p>";
    page += base::html_escape(record->validity_text);
    page += "</p>";
    page += kDoorsLead;
    // The explicit std::string gives both branches one type. An empty group name shows the dash.
    page += record->group_name.empty() ? std::string(kNoDoors) : base::html_escape(record->group_name);
    page += "</p>";
    page += kShowHint;
  }
  page += kPageTail;
  return page;
}

namespace {

constexpr std::string_view kSharePrefix = "/q/";
// Each header ends with its own CRLF, and an added one must too. The policy blocks scripts;
// 'unsafe-inline' for styles is needed because kPageHead carries its CSS in a style element.
// no-referrer keeps the address, which contains the token, out of Referer headers.
constexpr std::string_view kSharePageHeaders =
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Robots-Tag: noindex, nofollow\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n";

// A page at every status, with its own header set: written here, not by the row.
RouteResult share_page_answer(RequestContext& ctx, std::string_view status,
                              const std::optional<members::MemberShareCard>& card) {
  return Done{ctx.answer(status, http::kContentHtml, share_link_page(card), kSharePageHeaders)};
}

}  // namespace

RouteResult member_share_page_route(const HttpRequest& req, RequestContext& ctx) {
  // Keyed on the address the router trusts: a "cf-connecting-ip" header counts only on the tunnel port.
  if (!http::per_minute_limiter(base::ip_text(ctx.client_addr)))
    return share_page_answer(ctx, http::kStatusTooMany, std::nullopt);
  // The null test must come first, since the profile is read through the same pointer.
  if (!ctx.db || !home::read_usage_profile(*ctx.db).members)
    return share_page_answer(ctx, http::kStatusNotFound, std::nullopt);
  // "/q/abc" gives "abc", and "/q/" an empty token. The route must match the prefix beforehand:
  // substr throws on a path shorter than three characters. The view points into req.path.
  const std::string_view token = std::string_view(req.path).substr(kSharePrefix.size());
  auto card = members::member_share_page(*ctx.db, token, members::date_of(members::local_now_datetime()));
  return share_page_answer(ctx, card ? http::kStatusOk : http::kStatusNotFound, card);
}

}  // namespace api
