// Requests on pooled connections, and the request lock taken only after the gate and the body:
// a client without a session never waits for the lock, and an upload whose body is still coming
// holds no other POST.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "backup_restore/backups.h"
#include "http/request_lock.h"
#include "signed_in_fixture.h"
#include "schema/open.h"
#include "schema/open_pool.h"

namespace {

using namespace std::chrono_literals;

class PooledRequests : public router_test::SignedInServer {
 protected:

  // The reply, or none when it has not come within `limit`.
  std::optional<testing_support::HttpReply> within(std::chrono::seconds limit, std::function<testing_support::HttpReply()> call) {
    // The launch policy forces a thread of its own; a deferred call would never become ready and
    // would always look like a timeout.
    auto reply = std::async(std::launch::async, std::move(call));
    if (reply.wait_for(limit) != std::future_status::ready) {
      // The destructor of a future from std::async blocks until its call ends. Letting it go here
      // would wait past the limit, so a late call is parked until TearDown.
      pending.push_back(std::move(reply));
      return std::nullopt;
    }
    return reply.get();
  }
  // The order matters. A parked request may be waiting for the lock, so the lock is released
  // first; clearing the futures then waits for those calls to end, and only after that is the
  // server taken down. Member destruction alone would run the other way round, pending before
  // held, and could wait for ever.
  void TearDown() override {
    held = http::RequestLockGuard();
    pending.clear();
    RouterServer::TearDown();
  }

  http::RequestLockGuard held;
  std::vector<std::future<testing_support::HttpReply>> pending;
};

TEST_F(PooledRequests, ClientsWithoutASessionNeverWaitForTheRequestLock) {
  // The lock stays held until TearDown, so both 401 answers below have to arrive while it is
  // taken.
  held = http::acquire_request_lock(http::LockMode::exclusive);  // a restore running
  auto refused = within(20s, [this] { return post("/api/prefs/save", "key=people_columns&value=name"); });
  ASSERT_TRUE(refused) << "a POST without a session waited for the lock";
  EXPECT_EQ(refused->status_line, "HTTP/1.1 401 Unauthorized");
  auto sign_in = within(20s, [this] { return post("/api/auth/login", "username=admin&password=wrong-password"); });
  ASSERT_TRUE(sign_in) << "a sign-in waited for the lock";
  EXPECT_EQ(sign_in->status_line, "HTTP/1.1 401 Unauthorized");
}

TEST_F(PooledRequests, AnUploadWhoseBodyIsStillComingHoldsNoOtherPost) {
  const int upload = testing_support::connect_tcp(host, port);
  ASSERT_GE(upload, 0);
  // The head announces 100000 bytes and only 100 follow, so the server is left waiting for the
  // other 99900 while the next POST is sent.
  ASSERT_TRUE(testing_support::send_bytes(
      upload, "POST /api/legacy/backups/import HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                  "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n" + headers() + "\r\n" +
                  std::string(100, 'x')));
  auto saved = within(20s, [this] { return post("/api/prefs/save", "key=people_columns&value=name", headers()); });
  // Closed before the assertions, so a failing one cannot leave the socket open and the server
  // waiting for the body.
  close(upload);
  ASSERT_TRUE(saved) << "an ordinary POST waited for an upload's body";
  EXPECT_EQ(saved->status_line, "HTTP/1.1 200 OK") << saved->body;
}

// Every idle connection of the pool sees a restore made through the console at its next use.
TEST_F(PooledRequests, ARestoreIsSeenOnEveryPooledConnection) {
  // The backup is taken between the two inserts, so it holds user 1 and not user 2. A restore
  // therefore shows as a count falling from 2 to 1.
  std::int64_t backup = 0;
  {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name) VALUES(1,'陳志明')"));
    auto id = backup_restore::create_backup(*db, "A", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(id) << id.error().text;
    backup = *id;
    ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name) VALUES(2,'林春嬌')"));
  }
  auto pool = schema::connection_pool(temp.path());
  constexpr int kConnections = 4;
  // All four connections are held at the same time. Checking out and giving back one by one could
  // hand over the same connection four times.
  auto take_all = [&] {
    std::vector<db::Db> all;
    for (int i = 0; i < kConnections; ++i) {
      auto db = pool->checkout();
      EXPECT_TRUE(db) << db.error().display();
      if (db) all.push_back(std::move(*db));
    }
    return all;
  };
  // This round opens the connections, uses them on the data from before the restore and leaves
  // them idle in the pool, which is the state the last loop needs.
  for (auto& db : take_all()) {
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users")->value_or(-1), 2);
    pool->give_back(std::move(db));
  }

  const auto restored = post("/api/legacy/backups/restore", "id=" + std::to_string(backup), headers());
  ASSERT_EQ(restored.status_line, "HTTP/1.1 200 OK") << restored.body;

  const auto page = get("/api/users/page?page=1", "Cookie: " + session.cookie + "\r\n");
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK") << page.body;
  EXPECT_NE(page.body.find("陳志明"), std::string::npos);
  EXPECT_EQ(page.body.find("林春嬌"), std::string::npos);
  for (auto& db : take_all()) {
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users")->value_or(-1), 1);
    pool->give_back(std::move(db));
  }
}

}  // namespace
