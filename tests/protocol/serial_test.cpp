// Exchanges over a serial line: a pseudo-terminal driven by the card-machine simulator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/serial_port.h"
#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "sim/sim.h"

namespace {

using protocol::Bytes;
using protocol::ReplyEnd;
using protocol::TransportReply;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The node list is cleared first, so the simulator holds exactly the numbers given, whatever
// Options starts with. TCP is off, which leaves the pseudo-terminal as the way in.
sim::Options pty_nodes(std::initializer_list<int> numbers) {
  sim::Options o;
  o.tcp = false;
  o.pty = true;
  o.nodes.clear();
  for (int n : numbers) {
    sim::NodeState s;
    s.node = static_cast<std::uint8_t>(n);
    o.nodes.push_back(s);
  }
  return o;
}

// Command 0x24 carries no data. The reply starts with the answering node's number, followed by
// seven clock bytes, so a test can tell from the first data byte which node spoke.
Bytes clock_read(std::uint8_t node) { return protocol::encode_short_frame(node, 0x24, {}); }

TEST(SerialExchange, ComEndpointReachesTheMappedLine) {
  sim::Simulator s(pty_nodes({1, 2}));
  sim::map_serial_port(5, s.pty_path());
  EXPECT_EQ(platform::serial::device_path(5), s.pty_path());
  EXPECT_EQ(platform::serial::device_path(7), "/dev/ttyS6");  // unmapped: the usual device

  // Blanks, lower case and the leading zero all have to be normalised away before " com05 " finds
  // the mapping made for port 5.
  auto reply = protocol::device_exchange_locked(" com05 ", clock_read(2));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, sim::short_frame_of(sim::data_body(2, {0, 0, 12, 2, 1, 1, 24})));

  // Bytes left on the line from an earlier reply are discarded when the port opens.
  sim::Faults dup;
  // One clock reply is 14 bytes: 7E, the length, two header bytes, the node, seven clock bytes and
  // two check bytes. Sent twice it makes the 28 bytes named in the message; the surplus makes the
  // exchange fail instead of being cut off after the first frame.
  dup.duplicate_reply = true;
  s.set_faults(dup);
  auto twice = protocol::device_exchange_locked("COM5", clock_read(1));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "控制器回應不完整（28 bytes）");
  s.clear_faults();
  sim::Faults late;
  late.delay = 400ms;
  s.set_faults(late);
  // The transport call itself succeeds here: running out of time is reported in the reply's end
  // field, not as an error. The 100 ms limit passes well before the 400 ms delay, so the port is
  // closed again when the answer is sent.
  auto gave_up = protocol::branch_tunnel_exchange("COM5", clock_read(1), 100ms, ReplyEnd::standard());
  ASSERT_TRUE(gave_up);
  EXPECT_EQ(gave_up->end, TransportReply::End::Timeout);
  std::this_thread::sleep_for(500ms);  // the late reply lands on the line after the port closed
  s.clear_faults();
  // Node 2 is asked this time, so a leftover answer from node 1 would be visible as a first data
  // byte of 1.
  auto clean = protocol::device_exchange_locked("COM5", clock_read(2));
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(protocol::decode_frame(*clean)->data.at(0), 2);
}

TEST(SerialExchange, LineIsSetTo9600EightNoneOneWithoutFlowControl) {
  sim::Simulator s(pty_nodes({1}));
  sim::map_serial_port(6, s.pty_path());
  // Every setting checked at the end is first turned the wrong way. The test can then pass only if
  // opening the port sets them itself, not because the line happened to start out right.
  termios spoilt = *s.pty_line_settings();
  spoilt.c_cflag |= PARENB | CSTOPB | CRTSCTS;
  // CSIZE is a mask of several bits, so it has to be cleared before CS7 goes in; on Linux, OR-ing
  // CS7 onto CS8 would leave CS8.
  spoilt.c_cflag = (spoilt.c_cflag & ~CSIZE) | CS7;
  spoilt.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
  spoilt.c_lflag |= ICANON | ECHO | ISIG;
  spoilt.c_oflag |= OPOST;
  cfsetispeed(&spoilt, B115200);
  cfsetospeed(&spoilt, B115200);
  s.set_pty_line_settings(spoilt);

  // 0x0D and 0x11/0x13 in the data would be mangled by a cooked or XON/XOFF line.
  s.with_node(1, [](sim::NodeState& n) { n.clock = {0x0D, 0x11, 0x13, 0x0A, 0x03, 0x7F, 0x1A}; });
  auto reply = protocol::device_exchange_locked("COM6", clock_read(1));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, sim::short_frame_of(sim::data_body(1, {0x0D, 0x11, 0x13, 0x0A, 0x03, 0x7F, 0x1A})));

  // Read through the simulator after the exchange has returned, so these are the settings the
  // exchange left on the line.
  termios now = *s.pty_line_settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B9600));
  EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
}

TEST(SerialExchange, PortIsExclusiveWhileInUseAndReleasedAfter) {
  sim::Simulator s(pty_nodes({1}));
  sim::map_serial_port(4, s.pty_path());
  sim::Faults slow;
  // The delayed answer keeps the port open for about 300 ms, long enough for the loop below, which
  // looks every 5 ms, to catch the exclusive state.
  slow.delay = 300ms;
  s.set_faults(slow);
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_TRUE(protocol::device_exchange_locked("COM4", clock_read(1)));
    done = true;
  });
  bool seen_exclusive = false;
  while (!done) {
    // Once seen, the flag stays true, because the last look may come after the port has been
    // closed.
    seen_exclusive = seen_exclusive || s.pty_exclusive();
    std::this_thread::sleep_for(5ms);
  }
  t.join();
  EXPECT_TRUE(seen_exclusive);
  // Checked after the join, when the exchange is over and must have given up its exclusive hold.
  EXPECT_FALSE(s.pty_exclusive());
}

// Root ignores exclusive mode, so this runs the exchanges on a thread that gave up root (the raw
// system call changes only the calling thread's user ids).
TEST(SerialExchange, NonRootOpensAgainAfterCloseAndFindsAHeldPortBusy) {
  sim::Simulator s(pty_nodes({1}));
  sim::map_serial_port(8, s.pty_path());
  // The pseudo-terminal belongs to the user running the test, so its mode is opened up for the
  // unprivileged id taken on below.
  ASSERT_EQ(::chmod(s.pty_path().c_str(), 0666), 0);
  sim::Faults slow;
  slow.delay = 400ms;

  std::string first, second, busy;
  bool dropped = false;
  std::thread user([&] {
    // If the ids cannot be changed, dropped stays false and the test is skipped further down. A
    // run that is not root to begin with goes straight on.
    if (::geteuid() == 0 && ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) return;
    dropped = true;
    // Two exchanges back to back: the second can open the port only if the first released it on
    // closing.
    auto a = protocol::exchange_diagnosed("COM8", clock_read(1));
    auto b = protocol::exchange_diagnosed("COM8", clock_read(1));
    first = a ? "ok" : a.error().message;
    second = b ? "ok" : b.error().message;
    s.set_faults(slow);
    // The two earlier requests are wiped from the ledger; otherwise asked() would be true at once,
    // before the holder had opened the port.
    s.clear_ledger();
    // Started from inside this thread, because on Linux a new thread inherits the ids of the one
    // that creates it. Started from the test body it could still be root.
    std::thread holder([&] { (void)protocol::exchange_diagnosed("COM8", clock_read(1)); });
    // Once the card machine has the holder's request, the holder has the port open.
    const auto until = std::chrono::steady_clock::now() + 10s;
    const auto asked = [&] { return !sim::requests_of(s.ledger(), 0x24).empty(); };
    while (!asked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // Deliberately without the endpoint lock: a second program on the same port.
    auto c = protocol::exchange_diagnosed("COM8", clock_read(1));
    // The holder is still waiting out its 400 ms delay at this point, so the attempt meets an open
    // port.
    busy = c ? "ok" : c.error().message;
    holder.join();
  });
  user.join();
  // The flag and the texts are plain variables written by the other thread, so they are read only
  // after the join.
  if (!dropped) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(second, "ok");
  EXPECT_EQ(busy, "COM8：無法開啟連接埠，請確認權限，並關閉可能佔用它的其他軟體（例如 701Server）（" +
                      std::string(std::strerror(EBUSY)) + " (os error " + std::to_string(EBUSY) + ")）");
}

TEST(SerialExchange, PortThatCannotBeOpenedNamesTheReason) {
  sim::map_serial_port(9, "/nonexistent/ttyX");
  sim::map_serial_port(10, "/dev/null");  // a device, but no serial line
  struct Case {
    const char* endpoint;
    base::IoErrorKind kind;
    std::string text;
  };
  // The two ports fail at different steps. COM9 has no file behind it and gives ENOENT; COM10
  // names something that exists but refuses terminal calls with ENOTTY. The texts are built with
  // strerror so that they follow the wording of the C library in use.
  const Case cases[] = {
      {"COM9", base::IoErrorKind::NotFound,
       std::string("COM9：找不到連接埠，請確認 USB 轉接器及驅動程式（") + std::strerror(ENOENT) + " (os error " +
           std::to_string(ENOENT) + ")）"},
      {"COM10", base::IoErrorKind::Other,
       std::string("COM10：無法開啟連接埠，請確認 USB 轉接器及驅動程式（") + std::strerror(ENOTTY) + " (os error " +
           std::to_string(ENOTTY) + ")）"},
  };
  for (const auto& c : cases) {
    auto r = protocol::device_exchange_locked(c.endpoint, clock_read(1));
    ASSERT_FALSE(r) << c.endpoint;
    EXPECT_EQ(r.error().kind, c.kind) << c.endpoint;
    EXPECT_EQ(r.error().message, c.text) << c.endpoint;
  }
}

TEST(SerialExchange, ProbeTimeOutOnTheLineIsOnePointTwoSeconds) {
  sim::Simulator s(pty_nodes({1}));
  sim::map_serial_port(11, s.pty_path());
  sim::Faults slow;
  // Later than the 1.2 s probe limit, so the answer cannot arrive in time and the call has to end
  // on its own clock.
  slow.delay = 1500ms;
  s.set_faults(slow);
  auto start = Clock::now();
  auto r = protocol::branch_tunnel_exchange("COM11", clock_read(1), protocol::kProbeTimeout, ReplyEnd::short_reply());
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, TransportReply::End::Timeout);
  EXPECT_TRUE(r->bytes.empty());
  // The lower bound allows a little clock slack below 1.2 s, and the upper one leaves 0.4 s for a
  // busy machine.
  EXPECT_GE(took, 1.15);
  EXPECT_LT(took, 1.6);
}

TEST(SerialExchange, NodesOnOneLineTakeTurns) {
  sim::Simulator s(pty_nodes({1, 2}));
  sim::map_serial_port(12, s.pty_path());
  sim::Faults slow;
  slow.delay = 10ms;
  s.set_faults(slow);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int node = 1; node <= 2; ++node) {
    threads.emplace_back([&, node] {
      for (int i = 0; i < 5; ++i) {
        auto r = protocol::device_exchange_locked("COM12", clock_read(static_cast<std::uint8_t>(node)));
        // An answer counts only if it names the node this thread asked, so replies that crossed
        // between the threads would leave the total below 10.
        if (r && protocol::decode_frame(*r)->data.at(0) == node) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 10);
  int waiting = 0, ins = 0;
  for (const auto& e : s.ledger()) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn) {
      // Rises with a request and falls with its answer. A second request sent before the first was
      // answered would make it 2 and fail here.
      EXPECT_EQ(++waiting, 1);
      ++ins;
    }
    if (e.kind == sim::LedgerEntry::Kind::FrameOut) --waiting;
  }
  EXPECT_EQ(ins, 10);
}

TEST(SerialPortList, MappedPortsThatExistAreListedInOrderOnce) {
  sim::Simulator s(pty_nodes({1}));
  // Mapped out of numerical order on purpose, so a list in order of registration would fail the
  // sorting check.
  sim::map_serial_port(31, s.pty_path());
  sim::map_serial_port(13, "/dev/null");
  sim::map_serial_port(41, "/nonexistent/ttyX");
  auto ports = protocol::list_serial_ports();
  // The order is by number, not by text: as text, COM13 would come before COM5.
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return *protocol::serial_port_number(a) < *protocol::serial_port_number(b);
  }));
  // Equal names are neighbours in a sorted list, so looking at adjacent pairs is enough to find a
  // duplicate.
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
  auto has = [&](const char* name) { return std::find(ports.begin(), ports.end(), name) != ports.end(); };
  // Being listed depends on the mapped path existing, not on it being a serial line: COM13 leads
  // to /dev/null and is listed, while COM41 leads nowhere and is left out.
  EXPECT_TRUE(has("COM31"));
  EXPECT_TRUE(has("COM13"));
  EXPECT_FALSE(has("COM41"));
}

}  // namespace
