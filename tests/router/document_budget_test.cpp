// What the documents of requests may build, through the router: a document refused for its tree
// is answered as such whatever its handler made of the failed read, the documents of requests at
// once share one budget, and the memory a burst of them used goes back once they are done.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "auth/groups.h"
#include "auth/password.h"
#include "base/json.h"
#include "router_fixture.h"
#include "support/resident_memory.h"

namespace document_budget_test {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;
#ifdef __SANITIZE_ADDRESS__
constexpr std::uint64_t kQuarantineMiB = 16;  // as tests/support sets it
#else
constexpr std::uint64_t kQuarantineMiB = 0;
#endif
constexpr const char* kPassword = "correct-horse-battery";

// "[0,0,…]" of `bytes`: as many values as a text can hold.
std::string dense(std::size_t bytes) {
  std::string doc = "[";
  while (doc.size() + 2 <= bytes) doc += "0,";
  doc.back() = ']';
  return doc;
}

// A punch-export preview whose layout is as dense as a body of `bytes` allows.
std::string dense_preview(std::size_t bytes) {
  const std::string head = R"({"from":"2024-01-01","to":"2024-01-31","settings":)";
  return head + dense(bytes - head.size() - 1) + "}";
}

// Polls `done` until it holds or `limit` has passed.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string json_answer(std::string_view message) { return R"({"ok":false,"msg":")" + std::string(message) + "\"}"; }

class DocumentBudget : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    admin = set_up_first_admin(kPassword);
    ASSERT_FALSE(admin.cookie.empty());
  }
  void TearDown() override {
    RouterServer::TearDown();
    json::reset_shared_build_budget_for_tests();
  }
  std::string headers_of(const Session& s, std::string_view type = "application/x-www-form-urlencoded") const {
    return "Cookie: " + s.cookie + "\r\nX-CSRF-Token: " + s.csrf + "\r\nContent-Type: " + std::string(type) + "\r\n";
  }
  testing_support::HttpReply post_as(const Session& s, const std::string& target, const std::string& body,
                                     std::chrono::milliseconds timeout = 120s) {
    return send("POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority + "\r\n" +
                    headers_of(s) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                timeout);
  }
  // An account whose only permission is attendance, signed in.
  Session attendance_clerk() {
    {
      auto db = schema::open_db(temp.path());
      EXPECT_TRUE(db);
      const std::string hash = auth::hash_new_password(kPassword).value();
      EXPECT_TRUE(db->run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('clerk',?1,'viewer')", hash));
      const std::int64_t id = db->last_insert_rowid();
      auto group = auth::create_auth_group(*db, "考勤", "", "", {"attendance"});
      EXPECT_TRUE(group);
      EXPECT_TRUE(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group));
      EXPECT_TRUE(auth::sync_account_roles(*db));
    }
    Session s;
    const auto r = post("/api/auth/login", std::string("username=clerk&password=") + kPassword);
    const auto it = r.headers.find("set-cookie");
    if (it == r.headers.end()) return s;
    s.cookie = it->second.substr(0, it->second.find(';'));
    const auto me = json::parse(get("/api/auth/me", "Cookie: " + s.cookie + "\r\n").body);
    if (me && me->find("csrf")) s.csrf = me->find("csrf")->text;
    return s;
  }
  std::int64_t count(const char* sql) {
    auto db = schema::open_db(temp.path());
    if (!db) return -1;
    auto n = db->query_int(sql);
    return n && *n ? **n : -1;
  }
  Session admin;
};

TEST_F(DocumentBudget, ADocumentThatWouldBuildTooMuchIsAnswered413AndNothingChanges) {
  // "data=[0,0,…]": a few megabytes of it would build more than the budget allows.
  const std::string body = "data=" + dense(4 * kMiB);
  ASSERT_GT(json::build_cost(body.substr(5)), json::kDocumentBudget);
  for (const char* target : {"/api/attendance/workbench/compliance", "/api/attendance/workbench/draft"}) {
    SCOPED_TRACE(target);
    const auto r = post_as(admin, target, body);
    EXPECT_EQ(r.status_line, "HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(r.body, json_answer(json::kDocumentTooLargeText));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance_wb_days"), 0);
  // The POST's own record says it did not complete.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND outcome='not_completed' "
                  "AND target='/api/attendance/workbench/draft'"),
            1);
  // A document of the same text's size but of ordinary density is read and answered.
  const auto small = post_as(admin, "/api/attendance/workbench/compliance",
                             R"(data={"revision":0,"reason":"x","edits":[]})");
  EXPECT_EQ(small.status_line, "HTTP/1.1 400 Bad Request") << small.body;
  EXPECT_EQ(small.body.find(std::string(json::kDocumentTooLargeText)), std::string::npos);
}

TEST_F(DocumentBudget, ADocumentThatFindsTheSharedBudgetTakenIsAnsweredBusy) {
  const std::string doc = dense_preview(64 << 10);
  const std::size_t cost = json::build_cost(doc);
  json::set_shared_build_budget_for_tests(cost + cost / 2, 100ms);
  const Session clerk = attendance_clerk();
  ASSERT_FALSE(clerk.cookie.empty());
  // Another request holds most of the budget while this one reads.
  json::RequestBuildBudget other;
  ASSERT_TRUE(json::parse(doc));
  const auto r = post_as(clerk, "/api/punch-export/preview", doc);
  EXPECT_EQ(r.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(r.body, json_answer(json::kBuildBusyText));
}

TEST_F(DocumentBudget, SixtyDenseSmallDocumentsAtOnceShareTheBudgetAndGiveTheirMemoryBack) {
  const Session clerk = attendance_clerk();
  ASSERT_FALSE(clerk.cookie.empty());
  const std::string doc = dense_preview(64 << 10);
  ASSERT_LE(doc.size(), 65536u);
  const auto alone = post_as(clerk, "/api/punch-export/preview", doc);
  ASSERT_EQ(alone.status_line, "HTTP/1.1 200 OK") << alone.body;

  constexpr int kAtOnce = 60;
  const auto burst = [&] {
    std::vector<testing_support::HttpReply> replies(kAtOnce);
    std::vector<std::thread> clients;
    std::latch go(kAtOnce);
    for (int i = 0; i < kAtOnce; ++i)
      clients.emplace_back([&, i] {
        go.arrive_and_wait();
        replies[i] = post_as(clerk, "/api/punch-export/preview", doc);
      });
    for (auto& c : clients) c.join();
    return replies;
  };
  // Idle is a server that has served such a burst once: the connection threads' stacks and the
  // allocator's pools are counted already.
  (void)burst();
  testing_support::release_free_memory();
  const std::uint64_t idle = testing_support::resident_bytes();
  ASSERT_TRUE(testing_support::reset_peak_resident());
  const auto replies = burst();
  const std::uint64_t peak = testing_support::peak_resident_bytes();
  for (const auto& r : replies) {
    EXPECT_EQ(r.status_line, alone.status_line);
    EXPECT_EQ(r.body, alone.body);
  }
  EXPECT_EQ(json::shared_build_use().held, 0u);
  // Sixty trees of about 5 MiB each would take 300 MiB; the shared budget holds 32 MiB of them.
  // (The address sanitizer's redzones make each tree a third larger.)
  EXPECT_LT(peak - idle, 100 * kMiB) << "idle " << idle / kMiB << " MiB, peak " << peak / kMiB << " MiB";
  std::printf("sixty dense documents at once: idle %llu MiB, peak %llu MiB\n",
              static_cast<unsigned long long>(idle / kMiB), static_cast<unsigned long long>(peak / kMiB));
  // What the burst used goes back without any help from the test (but for the sanitizer's
  // quarantine of freed blocks, which stays resident).
  EXPECT_TRUE(eventually([&] { return testing_support::resident_bytes() < idle + (20 + kQuarantineMiB) * kMiB; }, 10s))
      << "idle " << idle / kMiB << " MiB, after " << testing_support::resident_bytes() / kMiB << " MiB";
}

}  // namespace
}  // namespace document_budget_test
