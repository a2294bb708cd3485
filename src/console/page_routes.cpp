/*
 * Answers with the prebuilt pages, deciding from the context alone: a session turns the login page
 * into a redirect, and gzip support selects the compressed console page.
 */
#include "console/page_routes.h"

#include "console/console_page.h"
#include "console/once_pages.h"
#include "http/answers.h"

namespace console {

api::RouteResult login_page_route(const api::HttpRequest&, api::RequestContext& ctx) {
  if (ctx.session) return api::Done{ctx.answer(http::kStatusFound, http::kContentPlain, "", "Location: /\r\n")};
  return api::Done{ctx.answer(http::kStatusOk, http::kContentHtml, login_page())};
}

api::RouteResult console_page_route(const api::HttpRequest&, api::RequestContext& ctx) {
  // Compressed once for every load, not on each.
  if (ctx.takes_gzip && !console_page_gzipped().empty())
    return api::Done{ctx.answer_gzipped(http::kStatusOk, http::kContentHtml, console_page_gzipped())};
  // Also reached when compression gave an empty string, so the client still gets the page.
  return http::HttpResponse{http::kStatusOk, http::kContentHtml, console_page()};
}

}  // namespace console
