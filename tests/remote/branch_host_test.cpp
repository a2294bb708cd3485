// GET /api/branch-host: this PC counts as paired only while its pairing file reads whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api/branch_host_routes.h"
#include "remote/branch_host.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

class BranchHostStatus : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::ofstream(remote::branch_host_state_path(temp.path()), std::ios::binary) << text;
  }
  static std::string file(const std::string& hq, std::size_t token_bytes, const std::string& after = "") {
    return R"({"hq":")" + hq + R"(","token":")" + std::string(token_bytes, 'a') +
           R"(","branch_id":7,"branch_name":"台中店","paired_at":1767000000})" + after;
  }
  testing_support::ApiReply status(const std::string& path = "/api/branch-host") {
    testing_support::ApiCaller api(temp.path());
    return api.get(api::read_branch_host, path);
  }

  testing_support::TempDb temp;
};

TEST_F(BranchHostStatus, UnreadableFilesMeanNotPaired) {
  constexpr std::string_view kNotPaired =
      R"({"branch_name":"","detail":"","heartbeat_secs":15,"hq":"","ok":true,"paired":false,"paired_at":0,)"
      R"("phase":"off","rtt_ms":null,"since":0})";
  EXPECT_EQ(status().body, kNotPaired);
  for (const std::string& text : {file("https://hq.example.com", 63), file("", 64), file("https://hq.example.com", 64, " x"),
                                  std::string(R"({"hq":"https://hq","token":")") + std::string(64, 'a') + "\"}"}) {
    write(text);
    EXPECT_EQ(status().body, kNotPaired) << text;
  }
}

TEST_F(BranchHostStatus, APairedHostShowsItsHeadOffice) {
  write(file("https://hq.example.com:8443", 64));
  EXPECT_EQ(status().body,
            R"({"branch_name":"台中店","detail":"","heartbeat_secs":15,"hq":"hq.example.com:8443","ok":true,)"
            R"("paired":true,"paired_at":1767000000,"phase":"off","rtt_ms":null,"since":0})");
  write(file("http://127.0.0.1:7010", 64));
  EXPECT_NE(status().body.find(R"("hq":"http://127.0.0.1:7010")"), std::string::npos);
}

TEST_F(BranchHostStatus, OtherPathsOfTheFamilyAreNotFound) {
  const auto r = status("/api/branch-host/anything");
  EXPECT_EQ(r.status, "404 Not Found");
  EXPECT_EQ(r.body, R"({"msg":"Not found","ok":false})");
}

}  // namespace
