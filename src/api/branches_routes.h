// Console routes of the head office's branches: the list with online states and the actions on
// the register; every action leaves one audit row.
#pragma once

#include "api/context.h"

namespace api {

RouteResult list_branches(const HttpRequest& req, RequestContext& ctx);
RouteResult create_branch(const HttpRequest& req, RequestContext& ctx);
RouteResult issue_branch_code(const HttpRequest& req, RequestContext& ctx);
RouteResult rename_branch(const HttpRequest& req, RequestContext& ctx);
RouteResult enable_branch(const HttpRequest& req, RequestContext& ctx);
RouteResult unpair_branch(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_branch(const HttpRequest& req, RequestContext& ctx);
RouteResult switch_branch_link(const HttpRequest& req, RequestContext& ctx);
// Any other method or path of the family: its own JSON "not found", no audit row.
RouteResult answer_unknown_branches_path(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
