// A route handler whose connection has lost one table: the answer a handler gives when the
// database fails under the request. The table is renamed inside a transaction that is rolled
// back once the handler returns, so the site is as it was for the next call.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/context.h"

namespace testing_support {

template <api::Handler handler, const char* table>
api::RouteResult with_table_gone(const api::HttpRequest& req, api::RequestContext& ctx) {
  const std::string name(table);
  EXPECT_TRUE(ctx.db->exec("BEGIN; ALTER TABLE " + name + " RENAME TO gone_" + name));
  api::RouteResult result = handler(req, ctx);
  EXPECT_TRUE(ctx.db->exec("ROLLBACK"));
  return result;
}

}  // namespace testing_support
