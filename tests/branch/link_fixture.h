// A head office with one branch (id 4) whose live link runs on one end of a socket pair, and the
// scripted branch host on the other end.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "branch/live_links.h"
#include "schema/open.h"
#include "support/scripted_branch_host.h"
#include "support/temp_dir.h"

namespace branch_test {

using namespace std::chrono_literals;

inline constexpr std::int64_t kBranchId = 4;

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->run("INSERT INTO branches(id, name, created_at) VALUES (?1, '台中', 1)", kBranchId));
  }
  void TearDown() override {
    branch::stop_live_link(kBranchId);
    for (auto& t : links) t.join();
  }
  // The link's thread runs until the link ends; the host's end is returned.
  std::unique_ptr<testing_support::ScriptedBranchHost> open(branch::LinkTimings timings = {}) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    branch::live_branch_link_count().fetch_add(1);
    links.emplace_back([this, fd = fds[0], timings] {
      branch::serve_branch_link(fd, {}, schema::connector(temp.path()), kBranchId, "台中", timings);
    });
    return std::make_unique<testing_support::ScriptedBranchHost>(fds[1]);
  }
  // A link past its welcome, registered.
  std::unique_ptr<testing_support::ScriptedBranchHost> linked() {
    auto host = open();
    EXPECT_TRUE(host->send_hello());
    EXPECT_TRUE(host->accept_welcome());
    EXPECT_TRUE(soon([] { return branch::find_live_link(kBranchId).has_value(); }));
    return host;
  }
  template <class Test>
  static bool soon(Test test, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  testing_support::TempDb temp;
  std::vector<std::thread> links;
};

}  // namespace branch_test
