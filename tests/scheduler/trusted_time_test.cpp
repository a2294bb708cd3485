// Trusted time while the host clock is implausible: only an SNTP server's answer to our own
// request counts, then the Date header of plain HTTP addresses, then a card machine's clock; the
// HTTP date forms; and no source is asked while the host clock is plausible.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "scheduler/trusted_time.h"
#include "support/fake_cloud.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k2026Dec27 = 1798329600;  // 2026-12-27 00:00:00 UTC
constexpr std::int64_t k2025Dec27 = 1766793600;  // 2025-12-27 00:00:00 UTC
// NTP counts seconds from 1900 and Unix time from 1970; the 25,567 days between them are
// 2,208,988,800 seconds.
constexpr std::int64_t kNtpToUnix = 2208988800;

// Except for good and old_time, each value spoils one property of an otherwise right reply;
// old_time is well formed and only carries a 2025 time.
enum class SntpReply { good, wrong_mode, wrong_origin, no_stratum, short_reply, old_time };

// An SNTP server on 127.0.0.1 that answers every request the way it is told.
class FakeSntp {
 public:
  // The zeroed port lets the kernel pick a free one, which getsockname then reads back. The socket
  // is bound before the thread starts, so a request sent right after construction waits in the
  // socket's queue.
  explicit FakeSntp(SntpReply reply) : reply_(reply) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // After 50 ms without a packet recvfrom gives up, so serve() gets to look at stop_; without
    // the limit the destructor's join could wait forever.
    timeval tv{0, 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread must have ended before the socket is closed, since serve() uses fd_ until it sees
  // stop_.
  ~FakeSntp() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  scheduler::SntpServer server() const { return {"127.0.0.1", port_}; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      std::uint8_t in[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A timeout returns -1 and ends up here, as does a packet shorter than the 48-byte SNTP
      // header; neither is counted or answered.
      if (n < 48) continue;
      // Counted before the reply goes out, so a caller that already holds the answer also sees its
      // request in requests().
      ++requests_;
      std::uint8_t out[48] = {};
      // The low three bits are the mode: 0x24 is version 4 with mode 4 (server), 0x23 is version 4
      // with mode 3 (client).
      out[0] = reply_ == SntpReply::wrong_mode ? 0x23 : 0x24;
      out[1] = reply_ == SntpReply::no_stratum ? 0 : 2;
      std::copy(in + 40, in + 48, out + 24);  // the originate field carries our transmit time
      if (reply_ == SntpReply::wrong_origin) out[31] ^= 0xFF;
      const std::uint32_t t =
          static_cast<std::uint32_t>((reply_ == SntpReply::old_time ? k2025Dec27 : k2026Dec27) + kNtpToUnix);
      for (int i = 0; i < 4; ++i) out[40 + i] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
      ::sendto(fd_, out, reply_ == SntpReply::short_reply ? 47 : 48, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  SntpReply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(SntpQuery, OnlyAServersAnswerToOurRequestCounts) {
  struct Case {
    SntpReply reply;
    bool plausible;
    std::optional<std::int64_t> seconds;
  };
  // An old time is still reported in unix_seconds but not as plausible; a reply that fails a check
  // gives no time at all.
  const Case cases[] = {
      {SntpReply::good, true, k2026Dec27},        {SntpReply::old_time, false, k2025Dec27},
      {SntpReply::wrong_mode, false, std::nullopt}, {SntpReply::wrong_origin, false, std::nullopt},
      {SntpReply::no_stratum, false, std::nullopt}, {SntpReply::short_reply, false, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeSntp fake(c.reply);
    const scheduler::SntpAnswer a = scheduler::sntp_query(fake.server());
    EXPECT_EQ(a.plausible, c.plausible) << static_cast<int>(c.reply);
    EXPECT_EQ(a.unix_seconds, c.seconds) << static_cast<int>(c.reply);
    EXPECT_EQ(fake.requests(), 1);
  }
}

TEST(HttpDate, FormsAndOffsets) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // The offset is subtracted: 08:00 at +0800 is midnight UTC, and 23:30 on the 26th at -0030 is
  // midnight of the 27th.
  const Case cases[] = {
      {"Sun, 27 Dec 2026 00:00:00 GMT", k2026Dec27},
      {"27 Dec 2026 08:00:00 +0800", k2026Dec27},
      {"Sat, 26 Dec 2026 23:30:00 -0030", k2026Dec27},
      {"Sun, 27 dec 2026 00:00:00 UTC", k2026Dec27},
      {"Sun, 27 Dec 2026 00:00:00 +2400", std::nullopt},  // an offset beyond a day
      {"Sun, 32 Dec 2026 00:00:00 GMT", std::nullopt},
      {"Sun, 27 Dec 2026 24:00:00 GMT", std::nullopt},
      {"Sun, 27 Foo 2026 00:00:00 GMT", std::nullopt},
      {"2026-12-27T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scheduler::parse_http_date(c.text), c.seconds) << c.text;
}

class TrustedTime : public ::testing::Test {
 public:
  jobs_test::Site site;
  db::Connect connect = [this] { return schema::open_db(site.path); };
  testing_support::FakeCloud http{""};
  scheduler::TimeSources sources;

  // Every test starts with an implausible host clock, since a plausible one would keep the sources
  // from being asked.
  void SetUp() override { stand_in_year(2025); }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  void stand_in_year(int year) {
    // Worked out once and captured by value, so the host clock stands still at noon on 1 June of
    // that year.
    const platform::WallTime t = platform::from_local({year, 6, 1, 12, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  void http_date(const std::string& date) {
    testing_support::CloudAnswer a;
    a.status = 204;
    a.body = "";
    a.extra_headers = "DATE: " + date + "\r\n";
    http.set_default(a);
  }
  std::string http_url() const { return http.url() + "/generate_204"; }
  std::string refused_url() const {
    return "http://127.0.0.1:" + std::to_string(testing_support::FakeCloud::refused_port()) + "/";
  }
};

TEST_F(TrustedTime, SourcesAreAskedInOrderUntilOneGivesA2026Time) {
  FakeSntp wrong_mode(SntpReply::wrong_mode), wrong_origin(SntpReply::wrong_origin);
  http_date("Sun, 27 Dec 2026 10:00:00 GMT");
  // Every source before http_url() fails in its own way, so success can only come from the HTTP
  // date.
  sources = {{wrong_mode.server(), wrong_origin.server()}, {refused_url(), http_url()}};
  EXPECT_TRUE(scheduler::check_trusted_time(connect, sources));
  EXPECT_EQ(wrong_mode.requests(), 1);
  EXPECT_EQ(wrong_origin.requests(), 1);
  EXPECT_EQ(http.requests().size(), 1u);

  FakeSntp good(SntpReply::good);
  sources.sntp.insert(sources.sntp.begin(), good.server());
  EXPECT_TRUE(scheduler::check_trusted_time(connect, sources));
  EXPECT_EQ(wrong_mode.requests(), 1);  // the first answer ends the search
  EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(TrustedTime, ACardMachineClockIsTheLastSource) {
  // A well-formed date from 2025 is answered but does not count, so the search goes on to the card
  // machines.
  http_date("Sat, 27 Dec 2025 10:00:00 GMT");
  sim::Simulator old_clock, new_clock;
  site.add_device(old_clock.tcp_endpoint(), 1);  // the simulator's default clock lies in 2024
  site.add_device("b7/COM3", 1);                 // a branch machine is never asked
  sources = {{}, {http_url()}};
  auto none = scheduler::check_trusted_time(connect, sources);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "無法取得有效時間（NTP、中央 HTTP Date 與在線卡機皆失敗）");
  EXPECT_EQ(none.error().kind, base::RefusalKind::unavailable);

  site.add_device(new_clock.tcp_endpoint(), 1);
  new_clock.with_node(1, [](sim::NodeState& n) { n.clock = {0, 0, 12, 1, 27, 12, 26}; });
  EXPECT_TRUE(scheduler::check_trusted_time(connect, sources));
  // Shows that the old machine was asked, so it was passed over for its date and not skipped.
  EXPECT_FALSE(sim::requests_of(old_clock.ledger(), 0x24).empty());
}

TEST_F(TrustedTime, APlausibleHostClockAsksNoSource) {
  stand_in_year(2026);
  FakeSntp sntp(SntpReply::good);
  sim::Simulator s;
  site.add_device(s.tcp_endpoint(), 1);
  // Each kind of source is reachable, so the zero counts below mean that none was asked.
  sources = {{sntp.server()}, {http_url()}};
  EXPECT_TRUE(scheduler::check_trusted_time(connect, sources));
  EXPECT_EQ(sntp.requests(), 0);
  EXPECT_TRUE(http.requests().empty());
  EXPECT_TRUE(s.ledger().empty() || sim::requests_of(s.ledger(), 0x24).empty());
}

}  // namespace
