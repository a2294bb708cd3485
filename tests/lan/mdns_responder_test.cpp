/*
 * Checks the mDNS answer for the host's fixed local name, first as bytes and then over the
 * network. The helpers build query datagrams by hand, so malformed ones can be made too, and
 * mdns_answer is given them with a sender and a list of addresses. The last test starts the real
 * responder and asks it through the multicast group, skipping where the port or the route is not
 * available.
 */
#include "lan/mdns_responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "lan/lan_https.h"
#include "support/fake_cloud.h"

namespace {

using platform::Ipv4;

// Writes a name in DNS form: each label after its length, then a zero byte. The fixed name becomes
// 11, orvi-access, 5, local, 0, which is 19 bytes.
std::string labels(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += static_cast<char>(p.size());
    out.append(p);
  }
  return out + '\0';
}

// ID 0x1234, the flags given, one question per name (type `qtype`, class IN).
std::string query(std::vector<std::string> names, std::uint16_t qtype = 1, unsigned char flags = 0) {
  // The third byte holds the flags and the sixth the number of questions. Names are appended as
  // given, so a caller passes them already encoded.
  std::string d = {'\x12', '\x34', static_cast<char>(flags), '\0', '\0', static_cast<char>(names.size()), '\0', '\0',
                   '\0', '\0', '\0', '\0'};
  for (const auto& n : names) {
    d += n;
    d += static_cast<char>(qtype >> 8);
    d += static_cast<char>(qtype & 0xFF);
    d += std::string("\x00\x01", 2);
  }
  return d;
}

const std::string kFixed = labels({"orvi-access", "local"});

// Relies on the address record ending the datagram, so that its last four bytes are the address.
Ipv4 answered_address(const std::string& answer) {
  Ipv4 ip{};
  std::memcpy(ip.data(), answer.data() + answer.size() - 4, 4);
  return ip;
}

TEST(MdnsAnswer, AnswersOnlyAddressQueriesForTheFixedName) {
  const std::vector<Ipv4> addresses{{10, 77, 0, 1}, {192, 168, 1, 20}};
  auto answer = lan::mdns_answer(query({kFixed}), Ipv4{192, 168, 1, 50}, addresses);
  ASSERT_TRUE(answer);
  // The query's ID comes back, 0x84 marks an authoritative response, and the counts are no
  // question and one answer.
  const std::string expected_head("\x12\x34\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  EXPECT_EQ(answer->substr(0, 12), expected_head);
  // 12 bytes of header, 19 of name and 14 of record make 45; the record is 10 fixed bytes and the
  // address.
  EXPECT_EQ(answer->size(), 12 + kFixed.size() + 14);
  EXPECT_EQ(answer->substr(12, kFixed.size()), kFixed);
  // Type A, class IN with the cache-flush bit, 0x78 or 120 seconds to live, and 4 bytes of data.
  EXPECT_EQ(answer->substr(12 + kFixed.size(), 10), std::string("\x00\x01\x80\x01\x00\x00\x00\x78\x00\x04", 10));
  EXPECT_EQ(answered_address(*answer), (Ipv4{192, 168, 1, 20}));

  // Names match without regard to case.
  EXPECT_TRUE(lan::mdns_answer(query({labels({"ORVI-Access", "LOCAL"})}), std::nullopt, addresses));
  EXPECT_TRUE(lan::mdns_answer(query({kFixed}, 255), std::nullopt, addresses));

  struct Refused {
    const char* why;
    std::string datagram;
  };
  // The pointer leads to offset 12, where it stands itself, so following it would never end.
  const std::string compressed = query({std::string("\xc0\x0c", 2)});
  // Only the first question counts: the fixed name in second place gets no answer. The datagram
  // cut short still has its type but lacks its class.
  const Refused refused[] = {
      {"AAAA", query({kFixed}, 28)},
      {"a response", query({kFixed}, 1, 0x84)},
      {"another name first", query({labels({"printer", "local"}), kFixed})},
      {"a compression pointer", compressed},
      {"cut short", query({kFixed}).substr(0, 12 + kFixed.size() + 2)},
      {"no question", query({}).substr(0, 12)},
      {"shorter than a header", std::string("\x12\x34", 2)},
  };
  for (const auto& r : refused) EXPECT_FALSE(lan::mdns_answer(r.datagram, std::nullopt, addresses)) << r.why;
  EXPECT_FALSE(lan::mdns_answer(query({kFixed}), std::nullopt, {}));
}

TEST(MdnsAnswer, ChoosesTheSendersNetworkElseTheFirstRealAddress) {
  const std::vector<Ipv4> addresses{{10, 77, 0, 1}, {192, 168, 1, 20}};
  struct Case {
    std::optional<Ipv4> sender;
    Ipv4 chosen;
  };
  for (const Case& c : {Case{Ipv4{10, 77, 0, 9}, {10, 77, 0, 1}}, Case{Ipv4{192, 168, 1, 50}, {192, 168, 1, 20}},
                        Case{Ipv4{172, 16, 0, 4}, {192, 168, 1, 20}}, Case{std::nullopt, {192, 168, 1, 20}}})
    EXPECT_EQ(answered_address(*lan::mdns_answer(query({kFixed}), c.sender, addresses)), c.chosen);
  EXPECT_EQ(answered_address(*lan::mdns_answer(query({kFixed}), Ipv4{172, 16, 0, 4}, {{10, 77, 0, 1}})),
            (Ipv4{10, 77, 0, 1}));
}

TEST(MdnsResponder, AnswersARealMulticastQuery) {
  testing_support::ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
  platform::set_adapter_addresses_for_tests([] { return std::vector<Ipv4>{}; });
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  // Lets this socket and the responder hold the same port at once.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(lan::kMdnsPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) GTEST_SKIP() << "port 5353 is held";
  ip_mreq group{};
  inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) GTEST_SKIP() << "no multicast route";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lan::kMdnsPort);
  to.sin_addr = group.imr_multiaddr;
  // Started only after the headless variable and the empty adapter list are in place, so the
  // expected answer carries the headless address.
  lan::start_mdns_responder_once();

  // The responder may still be binding: ask again until an answer comes or the deadline passes.
  const std::string q = query({kFixed});
  std::optional<std::string> answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    if (sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      close(fd);
      GTEST_SKIP() << "no multicast route";
    }
    pollfd p{fd, POLLIN, 0};
    // Takes datagrams until 200 ms pass without one, then the outer loop asks again.
    while (poll(&p, 1, 200) > 0) {
      char buf[1500];
      const ssize_t got = recv(fd, buf, sizeof buf, 0);
      // Other test processes on this machine may run a responder of their own on the group:
      // only an answer carrying this process's address is this responder's.
      if (got > 2 && (static_cast<unsigned char>(buf[2]) & 0x80)) {
        std::string datagram(buf, static_cast<std::size_t>(got));
        if (answered_address(datagram) != lan::HEADLESS_ADDRESS) continue;
        answer = std::move(datagram);
        break;
      }
    }
  }
  close(fd);
  platform::set_adapter_addresses_for_tests({});
  EXPECT_TRUE(answer) << "no answer with this responder's address";
}

}  // namespace
