// The route table: every route the console answers, as a method, a path and its handler, in the
// stage of the router where it is tried. Within a stage the first matching entry handles the
// request; paths are compared in full, byte for byte and case-sensitively.
#pragma once

#include <span>
#include <string_view>

#include "api/context.h"

namespace router {

enum class Stage {
  before_session,  // public routes tried before the session lookup
  public_page,     // public routes after the session lookup
  sign_in,         // sign-in routes, before the gate
  account,         // signed-in routes that write their own answers, before the request audit
  chain,           // the route chain; answers leave through the common exit
};

enum class Match {
  path,    // `path` equals the text
  target,  // the raw target, query included, equals the text
  below,   // `path` starts with the text
  family,  // `path` equals the text or starts with it followed by "/"
};

struct Route {
  Stage stage;
  std::string_view method;  // "GET" or "POST"; empty for any method
  std::string_view path;
  Match match;
  api::Handler handler;
};

std::span<const Route> route_table();

bool route_matches(const Route& r, const api::HttpRequest& req);

// Whether any route of any stage serves the method and path.
bool route_exists(const api::HttpRequest& req);

// Walks the stage's entries in order; the first matching handler that does not pass answers.
// None when no entry of the stage took the request.
std::optional<api::RouteResult> run_stage(Stage stage, const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
