#include "router/chain_routes.h"

#include "web/console_page.h"

namespace router {

RouteResult console_page_route(const HttpRequest&, RequestContext&) {
  return web::HttpResponse{web::kStatusOk, web::kContentHtml, web::console_page()};
}

}  // namespace router
