// A body over a megabyte is kept in a temporary file, not in memory: every route that accepts
// one must read it from there and answer it as it answers the same content sent small.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/body_spool.h"
#include "router/route_table.h"
#include "router_fixture.h"

namespace {

using router_test::RouterServer;

// A body for each route whose cap is above the spooling size, and how it is made large without
// changing what it says: a form gets an extra member, base64 text white space.
enum class Pad { form_member, spaces };
// An entry that gives only its text is padded as a form; CSV, base64 and file bodies must ask for
// spaces.
struct Body {
  std::string text;
  Pad pad = Pad::form_member;
};

// Keys are route paths, with a query where the call needs one. Each text must be answered
// otherwise than an empty body, and the same when sent twice, because the test posts it small and
// then large to one server.
const std::map<std::string, Body, std::less<>>& bodies() {
  // One static map, so iterators taken from separate calls of bodies() can be compared.
  static const std::map<std::string, Body, std::less<>> m = {
      {"/api/people/import/convert?name=a.csv", {"bm8sbmFtZQpub3QgYSBudW1iZXIsQWRh", Pad::spaces}},
      {"/api/people/import/preview", {"user_no,name\n7,Ada", Pad::spaces}},
      {"/api/people/import/apply", {"user_no,name\nx,Ada", Pad::spaces}},
      {"/api/attendance/workbench/assign", {"data=%7B%22users%22%3A%5B%5D%7D"}},
      {"/api/attendance/workbench/draft", {"data=%7B%22revision%22%3A0%2C%22reason%22%3A%22x%22%2C%22edits%22%3A%5B%5D%7D"}},
      {"/api/attendance/workbench/publish",
       {"data=%7B%22revision%22%3A0%2C%22reason%22%3A%22x%22%2C%22edits%22%3A%5B%5D%7D"}},
      {"/api/attendance/workbench/compliance",
       {"data=%7B%22revision%22%3A0%2C%22reason%22%3A%22x%22%2C%22edits%22%3A%5B%5D%7D"}},
      {"/api/attendance/workbench/shift", {"data=%7B%22name%22%3A%22%22%7D"}},
      {"/api/attendance/workbench/plan", {"data=%7B%22name%22%3A%22%22%7D"}},
      {"/api/attendance/workbench/confirm", {"data=%7B%22user_no%22%3A1%7D"}},
      {"/api/attendance/workbench/import-preview", {"data=%7B%22month%22%3A%222024-13%22%7D"}},
      {"/api/attendance/workbench/import-apply", {"data=%7B%22preview%22%3A%22x%22%7D"}},
      {"/api/legacy/backups/import", {"not a backup file", Pad::spaces}},
      {"/api/legacy/backups/switch", {"not a backup file", Pad::spaces}},
      {"/api/legacy/install/confirm-collection", {"x=1"}},
      {"/api/legacy/install/preview", {"server_dir=relative"}},
      {"/api/legacy/install/apply", {"server_dir=relative"}},
      {"/api/legacy/folder/preview", {"users_csv=user_no%2Cname%0A9%2CBo&punches_csv="}},
      {"/api/legacy/folder/apply", {"users_csv=x&punches_csv=y"}},
  };
  return m;
}

std::string padded(const Body& b) {
  // The fill alone exceeds the spooling size, however short the text is: "x=1" becomes
  // "x=1&padding=xxx...".
  const std::size_t fill = http::kSpoolAbove + 4096;
  if (b.pad == Pad::form_member) return b.text + "&padding=" + std::string(fill, 'x');
  return b.text + std::string(fill, ' ');
}

class SpooledBodies : public RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    s = set_up_first_admin();
    // A fatal failure here keeps the test body from running without a session.
    ASSERT_FALSE(s.csrf.empty());
  }
  testing_support::HttpReply post_signed_in(const std::string& target, const std::string& body) {
    return post(target, body, "Cookie: " + s.cookie + "\r\nX-CSRF-Token: " + s.csrf + "\r\n");
  }
  Session s;
};

TEST_F(SpooledBodies, EveryLargeBodyRouteAnswersASpooledBodyAsItsSmallTwin) {
  int routes = 0;
  for (const router::Route& row : router::route_table()) {
    // A route whose cap is at or below the spooling size never accepts a spooled body, so it needs
    // no entry.
    if (row.limits.body_cap <= http::kSpoolAbove) continue;
    ++routes;
    const std::string path(row.path);
    // The first key not less than the path is the path itself or the path with its query:
    // ".../convert" finds ".../convert?name=a.csv". A key that went on with "-" or "/" would sort
    // before the "?" and be found instead, failing the check below.
    auto it = bodies().lower_bound(path);
    const bool known = it != bodies().end() && it->first.substr(0, it->first.find('?')) == path;
    ASSERT_TRUE(known) << path << " takes bodies over a megabyte: give it a body here";
    SCOPED_TRACE(path);
    // All three posts share one session and target, so only the body differs between them.
    const auto empty = post_signed_in(it->first, "");
    const auto small = post_signed_in(it->first, it->second.text);
    const auto large = post_signed_in(it->first, padded(it->second));
    EXPECT_NE(small.status_line + small.body, empty.status_line + empty.body)
        << "the small body must be answered otherwise than no body, or this proves nothing: " << small.body;
    EXPECT_EQ(large.status_line, small.status_line) << large.body;
    EXPECT_EQ(large.body, small.body);
  }
  // Every route counted found its entry, so a smaller count means an entry whose route is gone or
  // whose cap has dropped.
  EXPECT_EQ(routes, static_cast<int>(bodies().size())) << "every listed route still takes large bodies";
}

}  // namespace
