// The workbench configuration's capabilities follow the rules of the routes they stand for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attendance/attendance_fixture.h"
#include "base/json.h"
#include "api/workbench_config_routes.h"
#include "router/route_table.h"
#include "support/api_call.h"

namespace {

// The configuration as the route table hands it the capabilities.
api::RouteResult read_workbench_config(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::read_workbench_config(req, ctx, router::workbench_capabilities);
}

using WorkbenchConfigRoute = attendance_test::AttendanceDb;

TEST_F(WorkbenchConfigRoute, CapabilitiesFollowTheRoutesTheyOpen) {
  struct Case {
    std::vector<std::string> permissions;
    std::vector<std::string> denied;
    const char* capabilities;
  };
  const std::vector<Case> cases = {
      {{"attendance"}, {}, R"({"daily":true,"review":true,"schedule":true,"settings":true})"},
      {{"attendance"},
       {"attendance.schedule", "attendance.settings"},
       R"({"daily":true,"review":false,"schedule":false,"settings":false})"},
      // The shift route stays open while one of the items that cover it is held.
      {{"attendance"}, {"attendance.schedule"}, R"({"daily":true,"review":false,"schedule":false,"settings":true})"},
      {{"people"}, {}, R"({"daily":false,"review":false,"schedule":false,"settings":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    testing_support::ApiCaller caller(temp.path());
    caller.role = "operator";
    caller.permissions = c.permissions;
    caller.denied = c.denied;
    auto r = caller.get(read_workbench_config, "/api/attendance/workbench/config");
    ASSERT_EQ(r.status, "200 OK") << r.body;
    auto doc = base::json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    EXPECT_EQ(base::json::dump(*doc->find("capabilities")), c.capabilities);
    EXPECT_EQ(doc->find("ok")->boolean, true);
    EXPECT_NE(doc->find("shifts"), nullptr);
  }
}

}  // namespace
