/*
 * Drives the branch pairing and link endpoints over real sockets, through the tunnel port of a
 * running server. Most link tests follow one path: insert a branch, issue a code, trade it for a
 * token, then open a WebSocket link with that token and look at the reply or close status. Results
 * are also checked behind the server's back, in the branches, auth_audit and auth_limits tables.
 * The link switch, the faked wall clock and the live link count are shared by the whole process,
 * so a test that changes them has to put them back. Scripts using a Python WebSocket library act
 * as an independent peer for the framing rules.
 */
#include "branch/link_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "branch/branch_register.h"
#include "branch/branches_admin.h"
#include "branch/live_links.h"
#include "crypto/sha256.h"
#include "platform/clock.h"
#include "router/tunnel_fixture.h"
#include "schema/open.h"
#include "support/outside_python.h"
#include "support/scripted_branch_host.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpReply;
using testing_support::pair_branch_host;
using testing_support::ScriptedBranchHost;

// Base of the faked wall clock in seconds; expiries and block ends are compared as exact offsets
// from it.
constexpr std::int64_t kT = 1'800'000'000;

// The start of a branch host script for the websockets library: the head office's port and the
// branch's token from the command line, frames written by hand (masked, as a host's are), and a link
// opened past its welcome.
constexpr const char* kPeerStart = R"PY(
import asyncio, json, os, struct, sys
import websockets

port, token = int(sys.argv[1]), sys.argv[2]

def frame(b0, payload, masked=True):
    n = len(payload)
    head = bytes([b0])
    bit = 0x80 if masked else 0
    if n <= 125:
        head += bytes([bit | n])
    elif n <= 0xFFFF:
        head += bytes([bit | 126]) + struct.pack('!H', n)
    else:
        head += bytes([bit | 127]) + struct.pack('!Q', n)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))

async def connect():
    return await websockets.connect('ws://site.example.net/branch/v1/link', host='127.0.0.1', port=port,
                                    extra_headers={'Authorization': 'Bearer ' + token}, ping_interval=None,
                                    close_timeout=20)

async def opened():
    ws = await connect()
    await ws.send(json.dumps({'t': 'hello', 'proto': 1, 'app': '0.2.192'}))
    welcome = json.loads(await asyncio.wait_for(ws.recv(), 20))
    assert welcome['t'] == 'welcome', welcome
    return ws

# The close status the head office answers each raw frame with, on a link of its own.
async def close_codes(faults):
    codes = {}
    for name, raw in faults.items():
        ws = await opened()
        ws.transport.write(raw)
        await asyncio.wait_for(ws.wait_closed(), 20)
        codes[name] = ws.close_code
    return codes
)PY";

// Fixture for the endpoint tests: a tunnel server with branch links switched on and the wall clock
// frozen at kT. Its helpers either talk to the server as a client would or read the database the
// server writes.
class BranchEndpoint : public router_test::TunnelServer {
 protected:
  void SetUp() override {
    TunnelServer::SetUp();
    // Without this switch the branch paths answer 404, even to a valid code.
    cloud::branch_link_allowed().store(true);
    set_time(kT);
  }
  void TearDown() override {
    // The switch and clock are reset before the base is torn down, so that the next test in this
    // process does not inherit them.
    cloud::branch_link_allowed().store(false);
    platform::set_wall_clock_for_tests({});
    TunnelServer::TearDown();
  }
  // The lambda holds its own copy of t, so time stands still until the next call. Only wall time
  // is faked: waits on steady_clock still run in real time.
  static void set_time(std::int64_t t) {
    platform::set_wall_clock_for_tests([t] { return platform::WallTime(std::chrono::seconds(t)); });
  }
  // Each call opens a connection of its own, so a test sees what the server has committed. A
  // failed open ends in value() on an error.
  db::Db db() { return std::move(schema::open_db(temp.path()).value()); }
  // A new branch and its first code.
  std::pair<std::int64_t, std::string> branch_with_code(const std::string& name) {
    // One connection is kept for both steps because last_insert_rowid belongs to the connection
    // that did the insert; a second db() call would not know the id. The code's lifetime starts at
    // the time last given to set_time.
    auto d = db();
    EXPECT_TRUE(d.run("INSERT INTO branches(name, created_at) VALUES (?1, 1)", name));
    const auto id = d.last_insert_rowid();
    return {id, branch::new_pairing_code(d, id).value()};
  }
  HttpReply pair(const std::string& code) { return pair_branch_host(tunnel_port, router_test::kTunnelHost, code); }
  // Strings come back bare and other kinds as JSON text, so a numeric proto of 1 compares equal to
  // "1". The two placeholders keep a bad body or an absent member from being dereferenced and show
  // up in the failure message.
  std::string body_member(const HttpReply& r, const char* name) {
    auto v = base::json::parse(r.body);
    if (!v) return "<no json>";
    const auto* m = v->find(name);
    if (!m) return "<absent>";
    return m->kind == base::json::Value::Kind::String ? m->text : base::json::dump(*m);
  }
  // What a branch host script (kPeerStart, then `body`) printed.
  std::string peer_output(const std::string& python, const std::string& token, const std::string& body) {
    testing_support::TempDir dir;
    const std::string script = dir.file("peer.py"), out = dir.file("out.json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python reads it.
    std::ofstream(script) << kPeerStart << body;
    const std::string cmd = python + " '" + script + "' " + std::to_string(tunnel_port) + " " + token + " >'" + out + "'";
    // An uncaught exception in the script, such as a failed assert or a wait_for that timed out,
    // gives a nonzero exit and fails here, besides leaving the output incomplete.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Ordered by id, so back() is the latest attempt and indexes follow the order of the requests.
  std::vector<db::Row> audit() { return db().query_rows("SELECT action, target, outcome FROM auth_audit WHERE action='branch_pair' ORDER BY id").value(); }
  // A pairing attempt with a code from the client the tunnel names.
  HttpReply attempt(const std::string& client, const std::string& code) {
    // The code goes into the JSON unescaped, which suits the plain letters, digits and hyphens
    // used here. The cf-connecting-ip header decides which client the attempt is counted against.
    const std::string body = "{\"code\":\"" + code + "\"}";
    return testing_support::send_pair_body(
        tunnel_port, router_test::kTunnelHost, body,
        "Content-Length: " + std::to_string(body.size()) + "\r\ncf-connecting-ip: " + client + "\r\n");
  }
  // An empty optional means there is no row for the principal, which differs from a row with zero
  // failures. The principals used are "pair:ip:" plus an address for one client and "pair:all" for
  // everybody together.
  std::optional<std::int64_t> failures(const std::string& principal) {
    return db().query_int("SELECT failures FROM auth_limits WHERE principal=?1", principal).value();
  }
  // Read through the console's overview rather than the table, so this also checks what the
  // console is told; 0 means wrong codes are not being slowed.
  std::int64_t slowed_until() {
    auto d = db();
    return branch::branches_overview(d, temp.path())->at("pairing_slowed_until").as_int64().value();
  }
};

TEST_F(BranchEndpoint, APairingGivesATokenOnceAndOnlyWhileTheCodeLasts) {
  auto [id, code] = branch_with_code("台中");
  // The expiry second itself still counts: a code made at kT is accepted at kT + 1800.
  set_time(kT + 1800);
  auto ok = pair(code);
  ASSERT_EQ(ok.status_line, "HTTP/1.1 200 OK") << ok.raw;
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  EXPECT_EQ(ok.headers["cache-control"], "no-store");
  EXPECT_EQ(body_member(ok, "branch_id"), std::to_string(id));
  EXPECT_EQ(body_member(ok, "name"), "台中");
  EXPECT_EQ(body_member(ok, "proto"), "1");
  const std::string token = body_member(ok, "token");
  ASSERT_EQ(token.size(), 64u);
  auto row = db().query_rows("SELECT token_hash, pair_hash, pair_expires, paired_at FROM branches WHERE id=?1", id).value();
  // The reply is the one place the token appears in clear; the row keeps its hash. The code's hash
  // and expiry are cleared in the same pairing, which is what makes a second use fail.
  EXPECT_EQ(row[0][0].s, crypto::sha256_hex(token));
  EXPECT_EQ(row[0][1].s, "");
  EXPECT_EQ(row[0][2].i, 0);
  EXPECT_EQ(row[0][3].i, kT + 1800);

  // Used once: refused the second time.
  auto again = pair(code);
  EXPECT_EQ(again.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(body_member(again, "error"), branch::kBadCodeText);

  auto [late_id, late_code] = branch_with_code("台南");
  // This code expires at kT + 3600. At kT + 3601 it is refused, then the clock is set back one
  // second and it pairs: a refusal for lateness does not use the code up.
  set_time(kT + 1800 + 1801);  // made at kT + 1800
  EXPECT_EQ(body_member(pair(late_code), "error"), branch::kBadCodeText);
  set_time(kT + 1800 + 1800);
  EXPECT_EQ(pair(late_code).status_line, "HTTP/1.1 200 OK");

  const auto rows = audit();
  // One row for each attempt above: the pairing, the reuse, the late try and the last success.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1].s, "branch=" + std::to_string(id));
  EXPECT_EQ(rows[0][2].s, "ok");
  // A code that matches no branch leaves the target empty, since there is no branch to name.
  EXPECT_EQ(rows[1][1].s, "");
  EXPECT_EQ(rows[1][2].s, "failed");
}

TEST_F(BranchEndpoint, CodesAreReadInTheirNormalFormAndANewCodeVoidsTheOld) {
  struct Case {
    const char* name;
    std::string (*spell)(const std::string&);
  };
  // Each spelling gets a branch and code of its own, because a successful pairing spends the code.
  // substr(5) skips the hyphen at index 4, so "ABCD-EFGH" becomes "ABCD  EFGH" or "ABCDEFGH".
  const Case cases[] = {
      {"lower", [](const std::string& c) {
         std::string out = c;
         // tolower is undefined for negative values, hence the step through unsigned char.
         for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return out;
       }},
      {"spaces", [](const std::string& c) { return c.substr(0, 4) + "  " + c.substr(5); }},
      {"no hyphen", [](const std::string& c) { return c.substr(0, 4) + c.substr(5); }},
  };
  for (const auto& c : cases) {
    auto [id, code] = branch_with_code(c.name);
    EXPECT_EQ(pair(c.spell(code)).status_line, "HTTP/1.1 200 OK") << c.name;
  }
  auto [id, old_code] = branch_with_code("高雄");
  auto d = db();
  // The branch has room for one code hash, so issuing this code overwrites the old one although
  // its half hour has not passed.
  auto new_code = branch::new_pairing_code(d, id).value();
  EXPECT_EQ(body_member(pair(old_code), "error"), branch::kBadCodeText);
  // An added letter survives normalisation and changes the hash; the code is not cut to its
  // expected length.
  EXPECT_EQ(body_member(pair(old_code + "X"), "error"), branch::kBadCodeText);
  ASSERT_TRUE(d.run("UPDATE branches SET enabled=0 WHERE id=?1", id));
  // The code itself is right, so the caller learns that the branch is disabled instead of hearing
  // that the code is bad. The attempt is still audited as failed.
  EXPECT_EQ(body_member(pair(new_code), "error"), branch::kBranchDisabledText);
  EXPECT_EQ(audit().back()[2].s, "failed");
}

TEST_F(BranchEndpoint, BodyLimitsAndRequestShapes) {
  auto [id, code] = branch_with_code("台中");
  const std::string body = "{\"code\":\"" + code + "\"}";
  // Blanks after the closing brace keep the JSON valid, so only the length is tested. size must be
  // at least body.size(), or the unsigned subtraction wraps round.
  auto padded = [&](std::size_t size) { return body + std::string(size - body.size(), ' '); };
  auto send = [&](const std::string& b, const std::string& headers, const std::string& target = "/branch/v1/pair") {
    return testing_support::send_pair_body(tunnel_port, router_test::kTunnelHost, b, headers, target);
  };
  // One byte above the limit of 4,096. The refusal leaves the code unspent: the same code pairs
  // further down.
  EXPECT_EQ(send(padded(4097), "Content-Length: 4097\r\n").status_line, "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(body_member(send(padded(4097), "Content-Length: 4097\r\n"), "error"), branch::kTooLargeText);
  // No Content-Length: an empty body, refused and audited.
  const auto before = audit().size();
  EXPECT_EQ(body_member(send(body, ""), "error"), branch::kBadCodeText);
  EXPECT_EQ(audit().size(), before + 1);
  // A query after the path is still a pairing; 4,096 bytes of body are accepted.
  EXPECT_EQ(send(padded(4096), "Content-Length: 4096\r\n", "/branch/v1/pair?x=1").status_line, "HTTP/1.1 200 OK");

  // A wrong method on either path and a foreign Host all get the same 404 and text, so the reply
  // does not tell which part was wrong.
  auto not_found = [&](const std::string& request) {
    auto r = testing_support::http_exchange("127.0.0.1", tunnel_port, request);
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << request;
    EXPECT_EQ(body_member(r, "error"), branch::kNotFoundText) << request;
  };
  not_found("GET /branch/v1/pair HTTP/1.1\r\nHost: site.example.net\r\n\r\n");
  not_found("POST /branch/v1/link HTTP/1.1\r\nHost: site.example.net\r\nContent-Length: 0\r\n\r\n");
  not_found("POST /branch/v1/pair HTTP/1.1\r\nHost: other.example.net\r\nContent-Length: 0\r\n\r\n");
  // The Host compares ignoring case.
  auto [id2, code2] = branch_with_code("台南");
  EXPECT_EQ(pair_branch_host(tunnel_port, "SITE.Example.NET", code2).status_line, "HTTP/1.1 200 OK");
  // With the switch off, a valid code sent to the right host gets the same 404 as an unknown path.
  cloud::branch_link_allowed().store(false);
  auto [id3, code3] = branch_with_code("高雄");
  auto off = pair(code3);
  EXPECT_EQ(off.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_member(off, "error"), branch::kNotFoundText);
}

TEST_F(BranchEndpoint, TwoPairingsWithOneCodeGiveOneToken) {
  auto [id, code] = branch_with_code("台中");
  constexpr int kHosts = 6;
  std::vector<HttpReply> replies(kHosts);
  std::vector<std::thread> hosts;
  // replies has its full size before the threads start and each thread writes only its own slot,
  // so the vector needs no lock; i is copied because the loop goes on changing it.
  for (int i = 0; i < kHosts; ++i) hosts.emplace_back([&, i] { replies[i] = pair(code); });
  for (auto& h : hosts) h.join();
  int granted = 0;
  std::string token;
  for (const auto& r : replies) {
    if (r.status_line == "HTTP/1.1 200 OK") {
      ++granted;
      token = body_member(r, "token");
    } else {
      EXPECT_EQ(body_member(r, "error"), branch::kBadCodeText) << r.raw;
    }
  }
  // Checking the code and clearing it must be one atomic step. If two requests could both see the
  // hash before it was cleared, both would get a token and the later one would overwrite the hash
  // of the first.
  ASSERT_EQ(granted, 1);
  // The stored hash must be that of the token handed out, or the one winner could not open a link.
  EXPECT_EQ(db().query_text("SELECT token_hash FROM branches WHERE id=?1", id).value(), crypto::sha256_hex(token));
}

TEST_F(BranchEndpoint, LinkUpgradeRefusals) {
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // The last case is the real token without its first character, so a near miss is refused just
  // like an empty or an unknown token, and with the same text.
  const std::pair<std::string, const char*> bad_tokens[] = {
      {"", "empty"}, {std::string(64, 'a'), "unknown"}, {token.substr(1), "63 bytes"}};
  for (const auto& [t, why] : bad_tokens) {
    ScriptedBranchHost host;
    EXPECT_FALSE(host.open_link(tunnel_port, router_test::kTunnelHost, t)) << why;
    EXPECT_EQ(host.handshake().status_line, "HTTP/1.1 401 Unauthorized") << why;
    EXPECT_EQ(body_member(host.handshake(), "error"), branch::kBadTokenText) << why;
  }
  {
    ScriptedBranchHost host;
    // The token is good here, so the 400 comes from the shape of the request alone.
    EXPECT_FALSE(host.open_link(tunnel_port, router_test::kTunnelHost, token, {}, false));
    EXPECT_EQ(host.handshake().status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_member(host.handshake(), "error"), branch::kNeedWebSocketText);
  }
  // The counter is set to its cap directly, which stands in for opening that many links.
  branch::live_branch_link_count().store(branch::kMaxBranchLinks);
  {
    ScriptedBranchHost host;
    EXPECT_FALSE(host.open_link(tunnel_port, router_test::kTunnelHost, token));
    EXPECT_EQ(host.handshake().status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body_member(host.handshake(), "error"), branch::kTooManyLinksText);
  }
  // A refused link must leave the count as it found it; a count that crept up with each refusal
  // would in time use up the cap with no link open.
  EXPECT_EQ(branch::live_branch_link_count().load(), branch::kMaxBranchLinks);
  // Put back to zero so that the next attempt is judged by its token, not turned away with 503,
  // and so that later tests start from an empty count.
  branch::live_branch_link_count().store(0);
  // A disabled branch's token no longer opens a link.
  ASSERT_TRUE(db().run("UPDATE branches SET enabled=0 WHERE id=?1", id));
  ScriptedBranchHost host;
  EXPECT_FALSE(host.open_link(tunnel_port, router_test::kTunnelHost, token));
  EXPECT_EQ(host.handshake().status_line, "HTTP/1.1 401 Unauthorized");
}

TEST_F(BranchEndpoint, ALinkOpensAndAPairingAgainDropsIt) {
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  ScriptedBranchHost host;
  ASSERT_TRUE(host.open_link(tunnel_port, router_test::kTunnelHost, token)) << host.handshake().raw;
  // The order is fixed: the handshake, then the host's hello, then the head office's welcome.
  ASSERT_TRUE(host.send_hello());
  auto welcome = host.accept_welcome();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(base::json::dump(*welcome),
            "{\"branch_id\":" + std::to_string(id) + ",\"heartbeat_secs\":15,\"name\":\"台中\",\"proto\":1,\"t\":\"welcome\"}");
  // The host can read the welcome before the server's thread has registered the link, so the test
  // polls up to a deadline instead of checking once.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!branch::find_live_link(id) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(branch::find_live_link(id));
  EXPECT_EQ(branch::live_branch_link_count().load(), 1);

  auto d = db();
  auto next = branch::new_pairing_code(d, id).value();
  // Pairing again replaces the token hash. The link opened with the old token must close too, or a
  // replaced host would stay connected.
  ASSERT_EQ(pair(next).status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(host.closed_within(30s));
  ScriptedBranchHost old;
  EXPECT_FALSE(old.open_link(tunnel_port, router_test::kTunnelHost, token));
  EXPECT_EQ(old.handshake().status_line, "HTTP/1.1 401 Unauthorized");
  // The host sees the close before the server has finished with the link, so the count is polled
  // down to zero as well.
  const auto gone = std::chrono::steady_clock::now() + 30s;
  while (branch::live_branch_link_count().load() != 0 && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(branch::live_branch_link_count().load(), 0);
}

}  // namespace

namespace {

// A request through the tunnel counts as coming from outside. The message says that the switch for
// branch links can be worked only from the internal network.
TEST_F(BranchEndpoint, TheBranchLinkSwitchIsRefusedFromOutside) {
  auto r = tunnel_post("/api/branches/switch", "enabled=0");
  EXPECT_EQ(r.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(base::json::parse(r.body)->find("msg")->text, "分店連線的開關只能在內網操作");
}

}  // namespace

namespace {

TEST_F(BranchEndpoint, ARequestHeadInTwoPartsStillReachesTheEndpoint) {
  const int fd = testing_support::connect_tcp("127.0.0.1", tunnel_port);
  ASSERT_GE(fd, 0);
  // The cut falls inside the path, so the first read holds too little to tell a branch request
  // from any other. A decision made on that part alone would send the request to the wrong
  // handler.
  ASSERT_TRUE(testing_support::send_bytes(fd, "GET /bran"));
  // The rest comes later, as over a slow line.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(testing_support::send_bytes(fd, "ch/v1/pair HTTP/1.1\r\nHost: site.example.net\r\n\r\n"));
  const auto r = testing_support::parse_reply(testing_support::read_until_close(fd, 30s));
  ::close(fd);
  // The pairing path takes no GET, so 404 is the right answer; the JSON body shows that the branch
  // endpoint gave it.
  EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.body, R"({"error":"Not found","ok":false})");
}

}  // namespace

namespace {

TEST_F(BranchEndpoint, AnUpgradeOutsideTheWebSocketHandshakeIsRefused) {
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // Each case adds its headers to an otherwise valid request. The refused ones break a single rule
  // of the handshake, and the first shows that Upgrade may be one item in a Connection list.
  struct Case {
    const char* what;
    std::string headers;
    bool upgraded;
  } cases[] = {
      {"the handshake a browser sends", "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n", true},
      {"no version", "Connection: Upgrade\r\n", false},
      {"another version", "Connection: Upgrade\r\nSec-WebSocket-Version: 8\r\n", false},
      {"no Connection: Upgrade", "Connection: keep-alive\r\nSec-WebSocket-Version: 13\r\n", false},
      {"a key of 15 bytes", "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: MTIzNDU2Nzg5MDEyMzQ1\r\n",
       false},
  };
  for (const Case& c : cases) {
    // A case that brings its own key must not get the sample key as well, since a header named
    // twice is refused for that reason first. The short key has 20 base64 characters without
    // padding, 20 / 4 * 3 = 15 bytes, where the handshake asks for 16.
    const std::string key = c.headers.find("Sec-WebSocket-Key") == std::string::npos
                                ? "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                : std::string();
    const int fd = testing_support::connect_tcp("127.0.0.1", tunnel_port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing_support::send_bytes(fd, "GET /branch/v1/link HTTP/1.1\r\nHost: " + std::string(router_test::kTunnelHost) +
                                                    "\r\nUpgrade: websocket\r\n" + c.headers + key +
                                                    "Authorization: Bearer " + token + "\r\n\r\n"));
    std::string got;
    if (c.upgraded) {
      // The link waits for its hello; the head is enough.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      // An accepted link stays open, so reading until close would use up the whole timeout. Short
      // reads of 100 ms are added together until the blank line that ends the head.
      while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        got += testing_support::read_until_close(fd, 100ms);
    } else {
      got = testing_support::read_until_close(fd, 30s);
    }
    ::close(fd);
    const HttpReply r = testing_support::parse_reply(got);
    if (c.upgraded) {
      EXPECT_EQ(r.status_line, "HTTP/1.1 101 Switching Protocols") << c.what;
      continue;
    }
    EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << c.what;
    EXPECT_EQ(body_member(r, "error"), branch::kNeedWebSocketText) << c.what;
    // The refusal names the version the server speaks, so a client can tell what to offer. The
    // count is checked first because at() throws when the header is absent.
    EXPECT_EQ(r.headers.count("sec-websocket-version") ? r.headers.at("sec-websocket-version") : "", "13") << c.what;
  }
}

// The websockets library (RFC 6455 as others read it) as the branch host: it checks every frame
// and the handshake of the head office, and hears the close status the head office gives the
// frames it may not send.
TEST_F(BranchEndpoint, TheWebSocketsLibraryAsBranchHost) {
  const auto python = testing_support::python_with("websockets");
  if (!python) GTEST_SKIP() << "websockets is not installed";
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // Pings of 125 and 126 bytes stand on either side of the limit for control frames. In the first
  // byte 0x80 marks a final frame and the low four bits the opcode: 0x81 is a whole text, 0x88 a
  // close, 0x89 a ping. The payload 03 ed is 3 * 256 + 237 = 1005, a status that may not be sent.
  // Every fault has a link of its own, as the first one ends it.
  const std::string got = peer_output(*python, token, R"PY(
async def main():
    out = {}
    ws = await opened()
    await asyncio.wait_for(await ws.ping(b'p' * 125), 20)
    await ws.close(4000, 'bye')
    out['own close'] = ws.close_code
    faults = {
        'unmasked': frame(0x81, b'{}', masked=False),
        'reserved opcode': frame(0x83, b'x'),
        'long ping': frame(0x89, b'p' * 126),
        'close of one byte': frame(0x88, b'\x03'),
        'close 1005': frame(0x88, b'\x03\xed'),
        'text not UTF-8': frame(0x81, b'{"t":"\xc3\x28"}'),
        'oversize': frame(0x81, b'a' * 262145),
    }
    out.update(await close_codes(faults))
    print(json.dumps(out, sort_keys=True))

asyncio.run(main())
)PY");
  // 1002 is a protocol error, 1007 text that is not valid UTF-8 and 1009 a message too big; 4000
  // is the host's own status coming back. Sorted keys make the output one fixed line, and the
  // final newline is from print.
  EXPECT_EQ(got,
            R"({"close 1005": 1002, "close of one byte": 1002, "long ping": 1002, "oversize": 1009, )"
            R"("own close": 4000, "reserved opcode": 1002, "text not UTF-8": 1007, "unmasked": 1002})"
            "\n");
}

// The websockets library as a branch host that sends messages in fragments: the head office joins
// them up to the cap of one message and answers a ping between them.
TEST_F(BranchEndpoint, FragmentedMessagesOfTheWebSocketsLibraryAreJoined) {
  const auto python = testing_support::python_with("websockets");
  if (!python) GTEST_SKIP() << "websockets is not installed";
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // Frames 0x02, 0x00 and 0x80 make one binary message of 1000 + 1000 + 1 bytes, with a ping
  // allowed between its parts. The pong to 'after' shows that the link survived both messages. For
  // the cap, 200,000 + 70,000 bytes exceed 262,144 though neither frame does alone, so the size
  // must be added up over the fragments.
  const std::string got = peer_output(*python, token, R"PY(
hello = json.dumps({'t': 'hello', 'proto': 1, 'app': '0.2.192'})

async def main():
    out = {}
    ws = await connect()
    # The library's own fragments of the hello.
    await ws.send([hello[:7], hello[7:20], hello[20:]])
    out['welcome'] = json.loads(await asyncio.wait_for(ws.recv(), 20))['t']
    # A binary message in fragments with a ping between them, then the library's fragments of a text.
    ws.transport.write(frame(0x02, b'\x00' * 1000))
    await asyncio.wait_for(await ws.ping(b'mid'), 20)
    ws.transport.write(frame(0x00, b'\x01' * 1000) + frame(0x80, b'\x02'))
    await ws.send(['{"t":"r",', '"id":0}'])
    await asyncio.wait_for(await ws.ping(b'after'), 20)
    await ws.close(1000)
    out['after fragments'] = ws.close_code
    faults = {
        'over the cap in fragments': frame(0x02, b'a' * 200000) + frame(0x80, b'b' * 70000),
        'a new message inside one': frame(0x01, b'{') + frame(0x81, b'{}'),
        'a ping in fragments': frame(0x09, b'p'),
        'a continuation without a start': frame(0x80, b'x'),
    }
    out.update(await close_codes(faults))
    print(json.dumps(out, sort_keys=True))

asyncio.run(main())
)PY");
  // Breaking the order of fragments is a protocol error, 1002; only the joined size gives 1009.
  // The 1000 is the host's normal close after well-formed fragments.
  EXPECT_EQ(got,
            R"({"a continuation without a start": 1002, "a new message inside one": 1002, "a ping in fragments": 1002, )"
            R"("after fragments": 1000, "over the cap in fragments": 1009, "welcome": "welcome"})"
            "\n");
}

// The websockets library as a branch host on its way to the hello: the head office answers its
// pings before the hello and between the hello's fragments, takes the hello after them, and ends a
// link whose hello never comes with a close frame once the wait is over.
TEST_F(BranchEndpoint, TheGreetingAnswersPingsAndEndsALateHelloWithAClose) {
  const auto python = testing_support::python_with("websockets");
  if (!python) GTEST_SKIP() << "websockets is not installed";
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // Both links run at once, so the test lasts about as long as the wait for a hello and not
  // longer. In pings_first an early close is turned into text, so a failure shows its status in
  // the output instead of a traceback. silent sends nothing and allows 40 seconds for the head
  // office to give up.
  const std::string got = peer_output(*python, token, R"PY(
hello = json.dumps({'t': 'hello', 'proto': 1, 'app': '0.2.192'}).encode()

async def pings_first():
    ws = await connect()
    try:
        await asyncio.wait_for(await ws.ping(b'early'), 20)
        ws.transport.write(frame(0x01, hello[:7]))
        await asyncio.wait_for(await ws.ping(b'mid'), 20)
        ws.transport.write(frame(0x80, hello[7:]))
        said = json.loads(await asyncio.wait_for(ws.recv(), 20))['t']
    except websockets.ConnectionClosed:
        said = 'closed %s' % ws.close_code
    await ws.close(1000)
    return said

async def silent():
    ws = await connect()
    await asyncio.wait_for(ws.wait_closed(), 40)
    return ws.close_code

async def main():
    said, late = await asyncio.gather(pings_first(), silent())
    print(json.dumps({'late hello': late, 'pings first': said}, sort_keys=True))

asyncio.run(main())
)PY");
  // 1008, a policy violation, proves that a close frame was sent; a connection simply dropped
  // would read as 1006.
  EXPECT_EQ(got, R"({"late hello": 1008, "pings first": "welcome"})"
                 "\n");
}

}  // namespace

namespace {

// One client guesses pairing codes no faster than passwords: five wrong codes block it, and its
// further attempts, a right code among them, are refused with the sign-in's words and counted in
// its block instead of an audit row each, while another client still pairs. Fifty wrong codes
// from strangers together shut pairing for nobody: the right code from a client never seen pairs,
// and so does a code the head office issues anew, while the console learns that wrong codes are
// being slowed down.
TEST_F(BranchEndpoint, PairingAttemptsAreLimitedPerClientAndSlowedInAll) {
  auto [id, code] = branch_with_code("台中");
  const std::string wrong = "ZZZZ-ZZZZ";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(body_member(attempt("198.51.100.1", wrong), "error"), branch::kBadCodeText) << i;
  EXPECT_EQ(audit().size(), 5u);
  // The code is valid, yet the block is checked first. Otherwise a blocked client could go on
  // guessing and learn of a hit.
  const auto blocked = attempt("198.51.100.1", code);
  EXPECT_EQ(blocked.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(body_member(blocked, "error"), auth::kLocalBlocked);
  EXPECT_EQ(body_member(attempt("198.51.100.1", wrong), "error"), auth::kLocalBlocked);
  EXPECT_EQ(audit().size(), 5u) << "the block counts them instead";
  // Five wrong codes plus the two refused while blocked.
  EXPECT_EQ(failures("pair:ip:198.51.100.1"), 7);

  // Another client pairs with the code; a right code counts against nobody.
  EXPECT_EQ(attempt("198.51.100.2", code).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(failures("pair:ip:198.51.100.2"), std::nullopt);
  // The two attempts made under the block are missing here: the common row counts just the wrong
  // codes that were really tried, 5 and not 7.
  EXPECT_EQ(failures("pair:all"), 5);
  EXPECT_EQ(slowed_until(), 0);

  auto [id2, code2] = branch_with_code("台南");
  // i / 5 + 1 runs from 1 to 9, so nine addresses send five wrong codes each and none of them
  // meets its own block. With the 5 from before this makes 50, which starts the slowing for all.
  for (int i = 0; i < 45; ++i)
    EXPECT_EQ(body_member(attempt("203.0.113." + std::to_string(i / 5 + 1), wrong), "error"), branch::kBadCodeText) << i;
  EXPECT_EQ(slowed_until(), kT + branch::kPairingInAll.block_seconds);
  const auto paired = attempt("198.51.100.3", code2);
  EXPECT_EQ(paired.status_line, "HTTP/1.1 200 OK") << paired.raw;
  EXPECT_EQ(body_member(paired, "branch_id"), std::to_string(id2));
  auto d = db();
  // A branch that has already paired can be given a new code, and it works while the slowing is
  // on.
  const std::string anew = branch::new_pairing_code(d, id).value();
  EXPECT_EQ(attempt("198.51.100.4", anew).status_line, "HTTP/1.1 200 OK");
  // A loopback address in the tunnel's header names no client: such attempts count as one.
  EXPECT_EQ(branch::branch_client("GET / HTTP/1.1\r\ncf-connecting-ip: 127.0.0.1\r\n\r\n"), "0.0.0.0");
  EXPECT_EQ(branch::branch_client("GET / HTTP/1.1\r\ncf-connecting-ip: 2001:db8::7\r\n\r\n"), "2001:db8::7");
}

// While wrong codes are slowed down each waits for its turn and is counted in the row of all
// instead of an audit row; a right code sent behind a queue of them is answered before they are.
TEST_F(BranchEndpoint, SlowedWrongCodesWaitTheirTurnsAndARightCodeDoesNot) {
  auto [id, code] = branch_with_code("台中");
  const std::string wrong = "ZZZZ-ZZZZ";
  // Ten addresses with five wrong codes each reach the common threshold of 50.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(body_member(attempt("203.0.113." + std::to_string(i / 5 + 1), wrong), "error"),
                                         branch::kBadCodeText);
  ASSERT_GT(slowed_until(), 0);
  const auto audited = audit().size();

  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body_member(attempt("198.51.100." + std::to_string(i + 1), wrong), "error"),
                                        branch::kBadCodeText);
  // The three are sent one after another. The first may find its turn free, so only two full turns
  // are certain.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * branch::kPairingSlowTurn);
  EXPECT_EQ(audit().size(), audited);
  // 50 from the first loop and 3 slowed ones; the audit table did not grow for the latter.
  EXPECT_EQ(failures("pair:all"), 53);

  // Each queued attempt has its own address, so the waiting comes from the common slowing and not
  // from one client's block.
  constexpr int kQueued = 16;
  std::atomic<int> answered{0};
  std::vector<std::thread> strangers;
  for (int i = 0; i < kQueued; ++i)
    strangers.emplace_back([&, i] {
      if (body_member(attempt("192.0.2." + std::to_string(i + 1), wrong), "error") == branch::kBadCodeText) ++answered;
    });
  // One answer shows that the queue is moving and that the rest are likely still waiting; sending
  // the right code sooner might put it ahead of them by chance.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (answered.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GT(answered.load(), 0) << "the queue began";
  const auto right = attempt("198.51.100.9", code);
  // Read before the join, because afterwards the count is 16 whatever the order was.
  const int before_right = answered.load();
  for (auto& t : strangers) t.join();
  EXPECT_EQ(right.status_line, "HTTP/1.1 200 OK") << right.raw;
  EXPECT_LT(before_right, kQueued) << "the right code waited behind the wrong ones";
  EXPECT_EQ(answered.load(), kQueued);
}

// The door refuses a head that names a header twice, as the console does: a proxy in front may
// read the other one.
TEST_F(BranchEndpoint, AHeadThatNamesAHeaderTwiceIsRefused) {
  auto [id, code] = branch_with_code("台中");
  const std::string token = body_member(pair(code), "token");
  // The added lines differ in case from the usual spelling, so names must be compared without
  // regard to case. The second Host repeats the same value: the repetition is refused, not a
  // conflict.
  const std::pair<std::string, const char*> cases[] = {
      {"authorization: Bearer " + std::string(64, 'a') + "\r\n", "a second Authorization"},
      {"HOST: " + std::string(router_test::kTunnelHost) + "\r\n", "a second Host"},
  };
  for (const auto& [line, why] : cases) {
    ScriptedBranchHost host;
    EXPECT_FALSE(host.open_link(tunnel_port, router_test::kTunnelHost, token, line)) << why;
    EXPECT_EQ(host.handshake().status_line, "HTTP/1.1 400 Bad Request") << why;
    EXPECT_EQ(body_member(host.handshake(), "error"), "Duplicate header") << why;
  }
  // The same token without the added line opens a link, so the refusals above were due to the
  // repeated header alone.
  ScriptedBranchHost host;
  EXPECT_TRUE(host.open_link(tunnel_port, router_test::kTunnelHost, token)) << host.handshake().raw;
}

// Requests served at once: one client's share, then everybody's, each room back when dropped.
TEST(BranchRequestRooms, OneClientTakesItsShareAndAllClientsTheRest) {
  // A held room counts as a request in progress; it is given back when its object is destroyed, so
  // this vector's size is the number of rooms in use.
  std::vector<branch::BranchRequestRoom> held;
  for (std::size_t i = 0; i < branch::kMaxBranchRequestsPerClient; ++i)
    held.push_back(std::move(*branch::BranchRequestRoom::take("198.51.100.1")));
  EXPECT_FALSE(branch::BranchRequestRoom::take("198.51.100.1"));
  // The growing size gives every further room a new address, so only the common limit can stop the
  // loop's takes.
  while (held.size() < branch::kMaxBranchRequests)
    held.push_back(std::move(*branch::BranchRequestRoom::take("203.0.113." + std::to_string(held.size()))));
  // This client holds nothing yet and is still refused, as the total is used up.
  EXPECT_FALSE(branch::BranchRequestRoom::take("198.51.100.2"));
  held.pop_back();
  // The room taken here is a temporary and goes back at the end of the statement.
  EXPECT_TRUE(branch::BranchRequestRoom::take("198.51.100.2"));
  held.clear();
  // The first client's own share is free again too, not only the common total.
  EXPECT_TRUE(branch::BranchRequestRoom::take("198.51.100.1"));
}

}  // namespace
