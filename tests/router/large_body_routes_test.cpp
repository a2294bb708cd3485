// A body over a megabyte is kept in a temporary file, not in memory: every route that accepts
// one must read it from there and answer it as it answers the same content sent small.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions.h"
#include "base/json.h"
#include "http/answers.h"
#include "http/body_spool.h"
#include "router/route_table.h"
#include "router_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/resident_memory.h"

namespace {

using router_test::RouterServer;

// A body for each route whose cap is above the spooling size, and how it is made large without
// changing what it says: a form gets an extra member, base64 text white space.
enum class Pad { form_member, spaces };
struct Body {
  std::string text;
  Pad pad = Pad::form_member;
  // Whether the answer depends on the body at all (a route may refuse before its content counts).
  bool telling = true;
};

const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> m = {
      {"/api/people/import/convert?name=a.csv", {"bm8sbmFtZQpub3QgYSBudW1iZXIsQWRh", Pad::spaces}},
      {"/api/people/import/preview", {"user_no,name\n7,Ada", Pad::spaces}},
      {"/api/people/import/apply", {"user_no,name\nx,Ada", Pad::spaces, false}},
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
      {"/api/legacy/install/confirm-collection", {"x=1", Pad::form_member, false}},
      {"/api/legacy/install/preview", {"server_dir=relative"}},
      {"/api/legacy/install/apply", {"server_dir=relative", Pad::form_member, false}},
      {"/api/legacy/folder/preview", {"users_csv=user_no%2Cname%0A9%2CBo&punches_csv="}},
      {"/api/legacy/folder/apply", {"users_csv=x&punches_csv=y"}},
  };
  return m;
}

std::string padded(const Body& b) {
  const std::size_t fill = http::kSpoolAbove + 4096;
  if (b.pad == Pad::form_member) return b.text + "&padding=" + std::string(fill, 'x');
  return b.text + std::string(fill, ' ');
}

constexpr std::uint64_t kMiB = 1 << 20;

// What a burst of one body at once cost: the peak resident memory it added over the memory in
// use before it, and how many answers were those of the body alone.
struct Burst {
  std::uint64_t one = 0;   // the body alone
  std::uint64_t many = 0;  // sixteen of it at once
  int answered = 0;
};

class SpooledBodies : public RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    s = set_up_first_admin();
    ASSERT_FALSE(s.csrf.empty());
  }
  // More sessions of the administrator: a session sends one large body at a time.
  std::vector<Session> more_sessions(int n) {
    std::vector<Session> out;
    auto db = schema::open_db(temp.path());
    EXPECT_TRUE(db);
    auto id = db->query_int("SELECT id FROM auth_accounts WHERE username='admin'");
    EXPECT_TRUE(id && *id);
    for (int i = 0; i < n; ++i) {
      auto login = auth::create_local_session(*db, **id, "admin", "admin");
      EXPECT_TRUE(login);
      out.push_back({login->cookie.substr(0, login->cookie.find(';')), login->principal.csrf});
    }
    return out;
  }
  // A signed-in form POST that waits long for its answer: a large document takes a while to
  // check on a busy machine.
  testing_support::HttpReply post_signed_in(const std::string& target, const std::string& body) {
    return post_as(s, target, body);
  }
  testing_support::HttpReply post_as(const Session& who, const std::string& target, const std::string& body) {
    const int fd = testing_support::connect_tcp(host, port);
    if (fd < 0) return {};
    std::string raw;
    // The body goes out from the caller's string, not a copy: the bursts measure the server.
    if (testing_support::send_bytes(fd, "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" +
                                            authority + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                            "Content-Length: " + std::to_string(body.size()) + "\r\nCookie: " +
                                            who.cookie + "\r\nX-CSRF-Token: " + who.csrf + "\r\n\r\n") &&
        testing_support::send_bytes(fd, body))
      raw = testing_support::read_until_close(fd, std::chrono::seconds(120));
    close(fd);
    return testing_support::parse_reply(raw);
  }
  // Sixteen copies of `body` posted to `path` at the same moment, after one alone.
  Burst burst(const std::string& path, const std::string& body) {
    Burst b;
    testing_support::release_free_memory();
    EXPECT_TRUE(testing_support::reset_peak_resident());
    std::uint64_t before = testing_support::resident_bytes();
    const auto alone = post_signed_in(path, body);
    EXPECT_FALSE(alone.status_line.empty());
    b.one = testing_support::peak_growth_since(before);

    constexpr int kAtOnce = 16;
    const std::vector<Session> senders = more_sessions(kAtOnce);
    std::vector<testing_support::HttpReply> replies(kAtOnce);
    std::vector<std::thread> threads;
    std::latch start(kAtOnce);
    testing_support::release_free_memory();
    before = testing_support::resident_bytes();
    EXPECT_TRUE(testing_support::reset_peak_resident());
    for (int i = 0; i < kAtOnce; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        replies[i] = post_as(senders[i], path, body);
      });
    for (auto& t : threads) t.join();
    b.many = testing_support::peak_growth_since(before);
    for (const auto& r : replies) {
      if (r.status_line == alone.status_line && r.body == alone.body) ++b.answered;
      // A busy answer (no connection or upload room, or no room for its tree in time), or its
      // loss: refused before its body was read, the sender may have the connection reset under it.
      else if (!r.closed_without_answer()) {
        EXPECT_TRUE(r.body == R"({"ok":false,"msg":"目前連線較忙，請稍後重試"})" ||
                    r.body == http::envelope(false, base::json::kBuildBusyText))
            << r.status_line << " " << r.body;
      }
    }
    // Trees larger than the shared allowance are built one at a time and a waiting one gives up
    // after its wait, so on a loaded machine the first may be the only answer; the others are
    // busy answers, checked above.
    EXPECT_GE(b.answered, 1);
    std::printf("%s: alone %llu MiB, sixteen at once %llu MiB, %d answered\n", path.c_str(),
                static_cast<unsigned long long>(b.one / kMiB), static_cast<unsigned long long>(b.many / kMiB),
                b.answered);
    return b;
  }
  Session s;
};

TEST_F(SpooledBodies, EveryLargeBodyRouteAnswersASpooledBodyAsItsSmallTwin) {
  int routes = 0;
  for (const router::Route& row : router::route_table()) {
    if (row.limits.body_cap <= http::kSpoolAbove) continue;
    ++routes;
    const std::string path(row.path);
    auto it = bodies().lower_bound(path);
    const bool known = it != bodies().end() && it->first.substr(0, it->first.find('?')) == path;
    ASSERT_TRUE(known) << path << " takes bodies over a megabyte: give it a body here";
    SCOPED_TRACE(path);
    const auto empty = post_signed_in(it->first, "");
    const auto small = post_signed_in(it->first, it->second.text);
    const auto large = post_signed_in(it->first, padded(it->second));
    if (it->second.telling) {
      EXPECT_NE(small.status_line + small.body, empty.status_line + empty.body)
          << "the small body must be answered otherwise than no body, or this proves nothing: " << small.body;
    }
    EXPECT_EQ(large.status_line, small.status_line) << large.body;
    EXPECT_EQ(large.body, small.body);
  }
  EXPECT_EQ(routes, static_cast<int>(bodies().size())) << "every listed route still takes large bodies";
}

// A workbench document of some megabytes: one day's edit many times over, form-encoded.
std::string large_document() {
  const std::string edit =
      R"({"user_no":1,"date":"2024-04-01","arrangement":{"day_type":"work","shifts":[{"name":"day","segments":)"
      R"([{"start":480,"end":1020}],"breaks":[],"flex":0,"late_grace":0,"early_grace":0,"window":120,"duplicate":2,)"
      R"("devices":[],"color":""}],"note":""}})";
  std::string doc = R"({"revision":0,"reason":"load","edits":[)";
  while (doc.size() < 4000000) doc += edit + ",";
  doc.back() = ']';
  doc += '}';
  return "data=" + testing_support::form_encode(doc);
}

// A document of a mebibyte that parses into as many values as its text allows: the most a
// parsed tree can cost per byte.
std::string dense_document() {
  std::string doc = R"({"revision":0,"reason":"load","edits":[)";
  while (doc.size() < kMiB) doc += "0,";
  doc.back() = ']';
  doc += '}';
  return "data=" + testing_support::form_encode(doc);
}

// A folder import of the route's whole cap: both tables far past their own size limits.
std::string bulk_folder_upload() {
  const std::size_t half = 64 * kMiB;
  std::string body = "users_csv=user_no%2Cname%0A";
  body.resize(half, 'u');
  body += "&punches_csv=date%2Cuser_no%2Ctime%0A";
  body.resize(2 * half, 'p');
  return body;
}

TEST_F(SpooledBodies, ManyLargeDocumentsAtOnceCostAboutWhatTwoDo) {
  const Burst b = burst("/api/attendance/workbench/compliance", large_document());
  // Two turns work at once; sixteen documents side by side cost sixteen times one. (Under the
  // address sanitizer freed memory stays resident for a while, which the margin covers.)
  EXPECT_LT(b.many, 3 * b.one + 64 * kMiB) << "one document " << b.one / kMiB << " MiB, sixteen " << b.many / kMiB;
}

TEST_F(SpooledBodies, DenseDocumentsAreParsedOneAtATime) {
  const Burst b = burst("/api/attendance/workbench/compliance", dense_document());
  EXPECT_LT(b.many, 300 * kMiB);
  // One parsed tree at a time, however many requests hold an upload turn: the burst costs what
  // one document alone does, and little more (the sixteen requests' own buffers and threads, about
  // 45 MiB; two trees at once cost about 80 MiB more than one).
  EXPECT_LT(b.many, b.one + 64 * kMiB) << "one document " << b.one / kMiB << " MiB";
}

TEST_F(SpooledBodies, FolderUploadsOfTheWholeCapCostLittleMemory) {
  const std::string body = bulk_folder_upload();
  const Burst b = burst("/api/legacy/folder/preview", body);
  // The tables stay in their files: what is held is the reading's pieces, not the upload.
  EXPECT_LT(b.many, 300 * kMiB);
  EXPECT_LT(b.one, 32 * kMiB);
}

TEST_F(SpooledBodies, ABackupUploadIsCopiedFromItsFileNotHeld) {
  const std::string body(100 * kMiB, 'x');
  const auto small = post_signed_in("/api/legacy/backups/import", "not a backup file");
  testing_support::release_free_memory();
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const std::uint64_t before = testing_support::resident_bytes();
  const auto large = post_signed_in("/api/legacy/backups/import", body);
  const std::uint64_t cost = testing_support::peak_growth_since(before);
  std::printf("a backup upload of 100 MiB: %llu MiB\n", static_cast<unsigned long long>(cost / kMiB));
  EXPECT_EQ(large.status_line, small.status_line) << large.body;
  EXPECT_LT(cost, 32 * kMiB) << cost / kMiB << " MiB";
}

TEST_F(SpooledBodies, AnInstallPreviewLeavesTheTextsItDoesNotUseOnDisk) {
  // A text sent for a file the import is not told to replace is never read.
  std::string body = "server_dir=relative&users_override=";
  body.resize(100 * kMiB, 'u');
  const auto small = post_signed_in("/api/legacy/install/preview", "server_dir=relative");
  testing_support::release_free_memory();
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const std::uint64_t before = testing_support::resident_bytes();
  const auto large = post_signed_in("/api/legacy/install/preview", body);
  const std::uint64_t cost = testing_support::peak_growth_since(before);
  std::printf("an install preview of 100 MiB: %llu MiB\n", static_cast<unsigned long long>(cost / kMiB));
  EXPECT_EQ(large.status_line, small.status_line) << large.body;
  EXPECT_EQ(large.body, small.body);
  EXPECT_LT(cost, 32 * kMiB) << cost / kMiB << " MiB";
}

}  // namespace
