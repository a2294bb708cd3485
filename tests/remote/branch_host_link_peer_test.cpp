// The branch host's link against the websockets library as the head office: the library checks
// the host's handshake and frames, hears the close status the host gives the frames a head office
// may not send and the host's one answer to the head office's own close, sees a request sent in
// fragments answered, and every link end cleanly, never by a reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "remote/branch_host_link.h"
#include "support/outside_python.h"
#include "support/temp_dir.h"

namespace {

// Folds an end into one string, so a single comparison checks both the kind of end and its text.
// An end that is neither a retry nor a refusal reads "stopped".
std::string message_of(const remote::LinkEnd& end) {
  if (auto* r = std::get_if<remote::LinkRetry>(&end)) return "retry: " + r->message;
  if (auto* r = std::get_if<remote::LinkRefused>(&end)) return "refused: " + r->message;
  return "stopped";
}

// An empty result means the pipe has ended or failed, because a blank line still carries its
// newline. The loop that collects the results relies on this to stop. A line over 4095 characters
// comes back in pieces, which that loop joins again.
std::string read_line(FILE* from) {
  char line[4096] = {};
  if (std::fgets(line, sizeof line, from) == nullptr) return {};
  return line;
}

TEST(BranchHostLinkPeer, TheWebSocketsLibraryAsHeadOffice) {
  const auto python = testing_support::python_with("websockets");
  if (!python) GTEST_SKIP() << "websockets is not installed";
  testing_support::TempDb temp;
  const std::string script = temp.dir().file("head_office.py");
  // The stream is a temporary that closes at the end of this statement, so the whole script is on
  // disk before Python is started on it.
  std::ofstream(script) << R"PY(
import asyncio, json, socket, struct, sys
import websockets

def frame(b0, payload, masked):
    n = len(payload)
    bit = 0x80 if masked else 0
    head = bytes([b0, bit | n]) if n <= 125 else bytes([b0, bit | 126]) + struct.pack('!H', n)
    key = b'\x11\x22\x33\x44'
    if not masked:
        return head + payload
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))

# A card machine address nothing listens on.
closed = socket.socket()
closed.bind(('127.0.0.1', 0))
free_port = closed.getsockname()[1]
closed.close()

scenarios = ['masked frame', 'long ping', 'own close', 'fragmented request', 'bad frame before more',
             'ping before welcome', 'odd welcome', 'no welcome']
results = {}
lost = {}
started = []

async def handler(ws, path):
    name = scenarios[len(started)]
    started.append(name)
    # How the connection ended for the head office: a clean end, or a reset.
    ended = ws.connection_lost
    def connection_lost(exc):
        lost[name] = type(exc).__name__ if exc else 'clean'
        ended(exc)
    ws.connection_lost = connection_lost
    hello = json.loads(await ws.recv())
    assert hello['t'] == 'hello', hello
    if name == 'ping before welcome':
        await asyncio.wait_for(await ws.ping(b'early'), 10)
        results['early pong'] = True
    if name == 'odd welcome':
        await ws.send(json.dumps({'t': 'welcome?'}))
    if name in ('odd welcome', 'no welcome'):
        await asyncio.wait_for(ws.wait_closed(), 20)
        results[name] = ws.close_code
        return
    await ws.send(json.dumps({'t': 'welcome', 'proto': 1, 'branch_id': 1, 'name': 'n', 'heartbeat_secs': 15}))
    if name in ('own close', 'ping before welcome'):
        await ws.close(4001, 'bye')
    elif name == 'fragmented request':
        # A request in three fragments, a ping between the first two.
        request = json.dumps({'t': 'x', 'id': 7, 'addr': '127.0.0.1:%d' % free_port, 'pkt': 'AAE=', 'ms': 500,
                              'until': 'std'}).encode()
        ws.transport.write(frame(0x01, request[:10], False))
        await asyncio.wait_for(await ws.ping(b'mid'), 10)
        ws.transport.write(frame(0x00, request[10:20], False) + frame(0x80, request[20:], False))
        reply = json.loads(await asyncio.wait_for(ws.recv(), 20))
        results['reply'] = [reply['t'], reply['id'], reply['sent']]
        await ws.close(4002, 'done')
    else:
        faults = {
            'masked frame': frame(0x81, b'{}', True),
            'long ping': frame(0x89, b'p' * 126, False),
            # Frames still on their way when the host refuses the first.
            'bad frame before more': frame(0x81, b'{}', True) + frame(0x89, b'hb', False) * 30000,
        }
        ws.transport.write(faults[name])
        await asyncio.wait_for(ws.wait_closed(), 20)
    await ws.wait_closed()
    results[name] = ws.close_code

async def main():
    async with websockets.serve(handler, '127.0.0.1', 0, ping_interval=None, close_timeout=10) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        while not all(name in results and name in lost for name in scenarios):
            await asyncio.sleep(0.05)
    print(json.dumps({'codes': results, 'lost': lost}, sort_keys=True), flush=True)

asyncio.run(asyncio.wait_for(main(), 90))
)PY";
  // Python's error output goes into the same pipe, so a traceback appears in the failed
  // comparison. pclose waits for the child, also when an assertion leaves the test early; the
  // script's own limit of 90 seconds bounds that wait.
  std::unique_ptr<FILE, int (*)(FILE*)> peer(::popen((*python + " '" + script + "' 2>&1").c_str(), "r"), ::pclose);
  ASSERT_TRUE(peer);
  // The script binds port 0 and prints the port it was given once it is listening, so this
  // blocking read also keeps the first run from dialling too early.
  const std::string port = read_line(peer.get());
  ASSERT_FALSE(port.empty());
  // The line still ends in its newline, which must not get into the address. The script's handler
  // never looks at the token, so any 64 characters will do.
  const remote::HostState state{"http://127.0.0.1:" + port.substr(0, port.find('\n')), std::string(64, 't'), 1, "n", 1};
  // The script gives its n-th connection the n-th entry of its scenarios list, so these messages
  // must stay in that order: the third is "own close", the last "no welcome". A scenario added in
  // one place alone shifts all that follow it.
  const char* ends[] = {
      "retry: 總公司送來無法辨識的資料", "retry: 總公司送來無法辨識的資料", "retry: 總公司關閉了連線",
      "retry: 總公司關閉了連線",         "retry: 總公司送來無法辨識的資料", "retry: 總公司關閉了連線",
      "retry: 總公司的回應無法辨識",     "retry: 總公司沒有回應招呼",
  };
  // The runs go one after another on this thread, since the script counts connections to choose a
  // scenario. Each call blocks until its link has ended.
  for (const char* end : ends) EXPECT_EQ(message_of(remote::run_branch_host_link(state, temp.path())), end);
  // Reads until the script exits. It prints its results after every scenario has both a close code
  // and a note of how the connection was lost.
  std::string rest, line;
  while (!(line = read_line(peer.get())).empty()) rest += line;
  // The codes are what the library received from the host: 1002 for a frame that breaks the
  // protocol, 1008 for a wrong or absent welcome, and 4001 or 4002 where the host gave back the
  // head office's own status. The reply's false says nothing was sent, as no one listens on the
  // card machine's port. In "bad frame before more", 30000 pings of 4 bytes, 120000 in all, follow
  // the refused frame; Linux resets a connection closed with unread input, so "clean" there means
  // the host did not close on top of them.
  EXPECT_EQ(rest,
            R"({"codes": {"bad frame before more": 1002, "early pong": true, "fragmented request": 4002, )"
            R"("long ping": 1002, "masked frame": 1002, "no welcome": 1008, "odd welcome": 1008, "own close": 4001, )"
            R"("ping before welcome": 4001, "reply": ["r", 7, false]}, )"
            R"("lost": {"bad frame before more": "clean", "fragmented request": "clean", "long ping": "clean", )"
            R"("masked frame": "clean", "no welcome": "clean", "odd welcome": "clean", "own close": "clean", )"
            R"("ping before welcome": "clean"}})"
            "\n");
}

}  // namespace
