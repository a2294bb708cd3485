#include "router/chain_routes.h"

#include "console/console_page.h"

namespace router {

api::RouteResult console_page_route(const api::HttpRequest&, api::RequestContext&) {
  return http::HttpResponse{http::kStatusOk, http::kContentHtml, console::console_page()};
}

}  // namespace router
