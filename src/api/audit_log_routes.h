// The audit page's list. Each recorded call is named from the route table, which hands its
// naming in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"

namespace api {

// How the route table names recorded calls: the operation of a target, the paths of the
// operations whose names hold a text, what a target's call always touches, the operation of a
// bare path in a row that does not say the method, whether a target's call makes a backup, and
// the row of its own a call writes when it writes its own answer.
struct CallNames {
  std::string_view (*operation_of)(std::string_view target) = nullptr;
  std::vector<std::string> (*calls_named)(std::string_view text) = nullptr;
  std::string_view (*subject_of)(std::string_view target) = nullptr;
  std::string_view (*operation_of_path)(std::string_view path) = nullptr;
  bool (*makes_backup)(std::string_view target) = nullptr;
  std::string_view (*own_row_of)(std::string_view target) = nullptr;
};

// GET /api/auth/audit?limit=&offset=&action=&from=&to=&q=
RouteResult list_audit_log(const HttpRequest& req, RequestContext& ctx, const CallNames& names);

}  // namespace api
