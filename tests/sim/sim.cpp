/*
 * Plays card machines on a loopback TCP port, a pseudo-terminal or both, so that client code can
 * be run against replies, faults and restarts chosen by a test. Each stream is read by its own
 * thread, which cuts the bytes into frames, lets handle_request decide the outcome under one lock,
 * and then waits and writes without that lock. Nodes, faults, handlers and the ledger are shared
 * by the streams and the public methods through that lock. Stopping sets a flag, wakes sleepers
 * and pollers, joins the threads and only then closes the shared descriptors.
 */
#include "sim/sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Raw mode stops the terminal from echoing, translating or line-buffering bytes, which would spoil
// binary frames. A descriptor that is not a terminal is left as it is.
void set_raw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
}

// Takes the next complete request frame off the front of `buf`, passing over noise.
std::optional<Bytes> take_frame(Bytes& buf) {
  // Each pass either returns or removes at least one byte, so the loop ends on any input.
  for (;;) {
    while (!buf.empty() && buf[0] != 0x7E && buf[0] != 0xFF) buf.erase(buf.begin());
    if (buf.empty()) return std::nullopt;
    // A lone FF can come before a real header: in FF FF 00 5A A5 the first byte is dropped and the
    // next pass starts at the true header. With fewer than four bytes the check has to wait.
    if (buf[0] == 0xFF && buf.size() >= 4 && !(buf[1] == 0x00 && buf[2] == 0x5A && buf[3] == 0xA5)) {
      buf.erase(buf.begin());
      continue;
    }
    auto len = protocol::frame_length(buf);
    if (!len) return std::nullopt;
    // Just the start byte goes, because a real frame may begin inside what looked like this one.
    // It also guarantees handle_request at least six bytes to index.
    if (*len < 6) {
      buf.erase(buf.begin());
      continue;
    }
    // An incomplete frame stays in the buffer until a later read completes it.
    if (buf.size() < *len) return std::nullopt;
    Bytes frame(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*len));
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*len));
    return frame;
  }
}

}  // namespace

// The three mutexes are taken one at a time and never nested: mu for the simulated state, stop_mu
// for the stop flag, conn_mu for the connection list.
struct Simulator::Impl {
  Options opts;

  mutable std::mutex mu;  // guards the card machines, switches, handlers and ledger
  std::map<std::uint8_t, NodeState> nodes;
  std::map<std::uint8_t, Handler> handlers = default_handlers();
  Faults faults;
  FaultPlan plan;
  ConnectionPlan connection_plan;
  // Counts each frame handled, spoilt ones included; the value before counting is the index a
  // fault plan receives.
  std::uint64_t requests_seen = 0;
  std::vector<LedgerEntry> ledger;
  int restarts = 0;
  // Connections are numbered from 1; link 0 marks the pseudo-terminal and entries made through the
  // public methods.
  std::uint64_t next_link = 1;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  int wake_fd = -1;  // readable once stopping, wakes every poll

  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread accept_thread;
  struct Conn {
    std::thread thread;
    // Set as the thread's last act, so the accept loop can tell which threads it can join without
    // waiting for a client.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex conn_mu;
  std::list<Conn> conns;

  int master_fd = -1;
  int slave_fd = -1;  // held open so the master never sees a hang-up between clients
  std::string slave_path;
  std::thread pty_thread;

  // Starts out silent, so an early return from handle_request means that the client gets no
  // answer.
  struct Outcome {
    enum class Action { Reply, Silent, Drop } action = Action::Silent;
    Bytes bytes;
    std::chrono::milliseconds delay{0};
    std::uint8_t node = 0;  // the card machine that answers
    std::chrono::milliseconds byte_gap{0};
    bool dribble = false;
  };

  void record_locked(LedgerEntry::Kind kind, std::uint64_t link, std::uint8_t node, Bytes bytes) {
    LedgerEntry entry{kind, Clock::now(), link, node, std::move(bytes)};
    // The callback runs with mu held, so it must not call a Simulator method that takes the lock.
    // It sees the entry even when the ledger is not kept.
    if (opts.on_entry) opts.on_entry(entry);
    if (opts.keep_ledger) ledger.push_back(std::move(entry));
  }
  // The machine's own restart: what it keeps and what it forgets. Under the lock.
  void restart_locked(std::uint64_t link, std::uint8_t node, const MachineRestart& how) {
    Bytes put_back;
    // A restart of an unknown station is still counted and recorded, with no bytes.
    if (auto it = nodes.find(node); it != nodes.end()) {
      NodeState& n = it->second;
      if (how.put_back_last_removed && !n.last_removed.empty()) {
        put_back = n.last_removed;
        n.events.push_front(std::move(n.last_removed));
        // The pointers are 24 bits wide and wrap: stepping back from 0 gives 0xFFFFFF.
        n.out_ptr = (n.out_ptr - 1) & 0xFFFFFF;
      }
      // Forgotten on each restart, so a second restart in a row has no record to put back.
      n.last_removed.clear();
      if (how.reset_counters) {
        // Keeps the difference between the pointers equal to the queue: three waiting events give
        // in 3 and out 0.
        n.in_ptr = static_cast<std::uint32_t>(n.events.size()) & 0xFFFFFF;
        n.out_ptr = 0;
      }
    }
    ++restarts;
    record_locked(LedgerEntry::Kind::Restart, link, node, std::move(put_back));
  }
  void record(LedgerEntry::Kind kind, std::uint64_t link, std::uint8_t node, Bytes bytes = {}) {
    std::lock_guard lock(mu);
    record_locked(kind, link, node, std::move(bytes));
  }

  bool is_stopping() {
    std::lock_guard lock(stop_mu);
    return stopping;
  }
  // Sleeps until `t`; false when the simulator is stopping.
  bool sleep_until(Clock::time_point t) {
    std::unique_lock lock(stop_mu);
    // The wait returns the value of the predicate, true when stopping. A time already past returns
    // at once.
    return !stop_cv.wait_until(lock, t, [&] { return stopping; });
  }

  // Decides what happens to one frame and changes the machine's state accordingly. Nothing is sent
  // or slept on here, since mu is held throughout; answer does that with the returned outcome. The
  // order of the checks ranks the faults: restart, drop, silence, then the ones that shape a
  // reply.
  Outcome handle_request(const Bytes& frame, std::uint64_t link) {
    std::lock_guard lock(mu);
    // The station is byte 2 of a frame starting with 7E and byte 6 of the longer form. It is read
    // from the raw bytes so that a frame that fails to decode can still be attributed.
    const std::uint8_t addressed = frame.size() > 6 && frame[0] != 0x7E ? frame[6] : frame[2];
    record_locked(LedgerEntry::Kind::FrameIn, link, addressed, frame);
    auto request = protocol::decode_frame(frame);
    Faults f = faults;
    const std::uint64_t index = requests_seen++;
    if (plan && request) {
      // A planned set of faults replaces the standing one as a whole; nullopt keeps the standing
      // one. Frames that do not decode are not offered to the plan.
      if (auto planned = plan(*request, index)) f = *planned;
    }
    Outcome out;
    out.delay = f.delay;
    out.node = addressed;
    out.byte_gap = f.byte_gap;
    out.dribble = f.dribble;
    if (f.restart) {
      restart_locked(link, addressed, f.restart_as);
      out.action = Outcome::Action::Drop;
      return out;
    }
    if (f.drop_after_request || f.drop_before_request) {
      out.action = Outcome::Action::Drop;
      return out;
    }
    if (f.silent) return out;
    if (!request) return out;  // a card machine ignores a spoilt frame
    auto node = nodes.find(request->head[0]);
    if (node == nodes.end()) return out;  // nobody at that station
    if (f.dribble) {
      out.action = Outcome::Action::Reply;
      // Only the beginning of a reply; send_slowly follows it with filler for as long as the
      // client waits.
      out.bytes = {0x7E, 0xFF};
      return out;
    }
    // Sent exactly as given: the later steps that spoil, double or lose a reply do not apply to
    // it.
    if (f.raw_reply) {
      out.action = Outcome::Action::Reply;
      out.bytes = *f.raw_reply;
      return out;
    }
    Bytes body;
    // The handler is not called, so a refused command changes nothing in the machine.
    if (f.nack) {
      body = {0x00, kReplyNack, node->first};
    } else if (auto h = handlers.find(request->head[1]); h != handlers.end()) {
      // The callback uses record_locked because mu is already held; record would lock it a second
      // time and hang.
      HandlerContext ctx{node->second, [this, link, n = node->first](LedgerEntry::Kind k, Bytes b) {
                           record_locked(k, link, n, std::move(b));
                         }};
      auto reply = h->second(ctx, *request);
      if (!reply) return out;
      body = std::move(*reply);
    } else {
      // A command without a handler is acknowledged and has no effect on the node.
      body = ack_body(node->first);
    }
    // Only the reply claims the other station. The outcome's node follows, so the ledger files the
    // sent frame under the claimed number too.
    if (f.reply_as_node && body.size() >= 3) body[2] = out.node = *f.reply_as_node;
    // The reply takes the same frame form as the request.
    out.bytes = frame[0] == 0x7E ? short_frame_of(body) : extended_frame_of(body);
    // Adding one always changes the byte, FF becoming 00. It comes before the doubling, so both
    // copies are spoilt.
    if (f.corrupt_checksum) out.bytes.back() = static_cast<std::uint8_t>(out.bytes.back() + 1);
    if (f.duplicate_reply) {
      Bytes twice = out.bytes;
      twice.insert(twice.end(), out.bytes.begin(), out.bytes.end());
      out.bytes = std::move(twice);
    }
    if (f.restart_after_request) restart_locked(link, addressed, f.restart_as);
    // By now the handler has run: the command took effect, but the client cannot know, which is
    // the case a retry has to cope with.
    out.action = f.lose_reply || f.restart_after_request ? Outcome::Action::Drop : Outcome::Action::Reply;
    return out;
  }

  // Writes the reply; under wire timing each byte leaves when the line would have finished it.
  bool send(int fd, const Bytes& bytes, bool socket) {
    auto put = [&](const std::uint8_t* p, std::size_t n) {
      while (n > 0) {
        // Without this flag, writing to a socket whose peer has left would raise SIGPIPE and could
        // end the test process.
        ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;  // peer gone, or a full line: the bytes are lost
        p += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    };
    if (!opts.wire_timing) return put(bytes.data(), bytes.size());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Times are counted from the start and not from the previous byte, so small delays do not
      // add up: the third byte is due three byte times after the start.
      if (!sleep_until(start + kByteTime * static_cast<long>(i + 1))) return false;
      if (!put(&bytes[i], 1)) return false;
    }
    return true;
  }

  // Waits `gap` before the next byte of a slow reply; false when the client sent or left
  // meanwhile, or the simulator stops.
  bool wait_gap(int fd, std::chrono::milliseconds gap) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(p, 2, static_cast<int>(gap.count()));
      if (r < 0 && errno == EINTR) continue;
      // Only a full quiet gap counts as true. Input is noticed but not read, so it is still there
      // for serve_stream. An interrupted wait starts the gap again.
      return r == 0;
    }
  }

  // A reply byte by byte, `gap` apart; a dribble then goes on with filler bytes until the client
  // sends or leaves.
  void send_slowly(int fd, const Outcome& out, bool socket) {
    // A dribble without a gap of its own gets one second; a gap of zero would send filler without
    // pause.
    const auto gap = out.dribble && out.byte_gap.count() == 0 ? std::chrono::milliseconds(1000) : out.byte_gap;
    const auto put = [&](std::uint8_t b) {
      for (;;) {
        ssize_t w = socket ? ::send(fd, &b, 1, MSG_NOSIGNAL) : ::write(fd, &b, 1);
        if (w < 0 && errno == EINTR) continue;
        return w == 1;
      }
    };
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
      if (i > 0 && !wait_gap(fd, gap)) return;
      if (!put(out.bytes[i])) return;
    }
    while (out.dribble && wait_gap(fd, gap) && put(0x00)) {
    }
  }

  // Runs one request that arrived whole at `arrived` (its last byte, on a timed line); false when
  // the connection is to be dropped or the simulator stops.
  bool answer(int fd, const Bytes& frame, std::uint64_t link, Clock::time_point arrived, bool socket) {
    auto out = handle_request(frame, link);
    // A pseudo-terminal has no connection to drop: the request just stays unanswered.
    if (out.action == Outcome::Action::Drop) return !socket;
    if (out.action == Outcome::Action::Silent) return true;
    // The delay counts from the request's arrival, so time spent in the handler is not added to
    // it.
    if (!sleep_until(arrived + out.delay)) return false;
    // Noted before the first byte leaves, so a client that has the reply also finds it in the
    // ledger. A reply cut off midway is still recorded in full.
    record(LedgerEntry::Kind::FrameOut, link, out.node, out.bytes);
    if (out.byte_gap.count() > 0 || out.dribble) send_slowly(fd, out, socket);
    else send(fd, out.bytes, socket);
    return true;
  }

  // Reads requests from fd and answers each; returns when the peer closes, a fault drops the
  // connection or the simulator stops.
  void serve_stream(int fd, std::uint64_t link, bool socket) {
    Bytes buf;
    Clock::time_point first_byte{};
    std::uint8_t chunk[4096];
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && !socket && errno == EIO) {  // no slave side open: wait for one
        // With no slave open, poll reports the hang-up at once each time, so this short sleep
        // keeps the loop from spinning.
        if (!sleep_until(Clock::now() + std::chrono::milliseconds(5))) return;
        continue;
      }
      if (n <= 0) return;
      // Marks the start of a transmission only when nothing is left over from an earlier read.
      if (buf.empty()) first_byte = Clock::now();
      buf.insert(buf.end(), chunk, chunk + n);
      while (auto frame = take_frame(buf)) {
        // On a timed line a frame counts as arrived once its bytes would have passed. Two 10-byte
        // frames read together arrive 10 and 20 byte times after the first byte, since the second
        // starts where the first ended.
        auto arrived = opts.wire_timing ? first_byte + kByteTime * static_cast<long>(frame->size()) : Clock::now();
        if (!answer(fd, *frame, link, arrived, socket)) return;
        first_byte = arrived;
      }
    }
  }

  // Runs on the connection's own thread. The connection plan is asked once, and only its reset and
  // drop-before-request settings count here; faults for single requests are chosen in
  // handle_request.
  void serve_connection(int fd, std::uint64_t link) {
    record(LedgerEntry::Kind::Connected, link, 0);
    bool drop_first = false, reset = false;
    {
      std::lock_guard lock(mu);
      Faults f = faults;
      if (connection_plan) {
        if (auto planned = connection_plan(link)) f = *planned;
      }
      drop_first = f.drop_before_request;
      reset = f.reset_connection;
    }
    if (reset) {
      linger hard{1, 0};  // closing now sends a reset instead of an orderly end
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else if (drop_first) {
      // Close our side before the request, then take in whatever comes so the close stays a
      // clean end of stream for the client rather than a reset.
      ::shutdown(fd, SHUT_WR);
      std::uint8_t sink[512];
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < until) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // The short timeout lets the five-second limit be checked even when the client sends
        // nothing.
        if (::poll(p, 2, 100) < 0 && errno != EINTR) break;
        if (p[1].revents) break;
        if (p[0].revents && ::read(fd, sink, sizeof sink) <= 0) break;
      }
    } else {
      serve_stream(fd, link, true);
    }
    // Recorded before the close, so a client that sees the connection end through that close finds
    // the entry already there.
    record(LedgerEntry::Kind::Disconnected, link, 0);
    ::close(fd);
  }

  bool has_open_connections() {
    std::lock_guard lock(conn_mu);
    for (const auto& c : conns)
      if (!c.done->load()) return true;
    return false;
  }

  // With all set, threads still running are joined too, which ends only if they have been told to
  // stop or their clients leave.
  void reap_connections(bool all) {
    std::list<Conn> finished;
    {
      std::lock_guard lock(conn_mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if (all || it->done->load()) {
          // The iterator moves on before the splice; afterwards it would walk the finished list
          // instead.
          finished.splice(finished.end(), conns, it++);
        } else {
          ++it;
        }
      }
    }
    // Joined outside the lock, so a slow thread does not block those who ask about open
    // connections.
    for (auto& c : finished) c.thread.join();
  }

  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // The timeout makes the loop come round without new clients, so finished threads are still
      // joined.
      int r = ::poll(p, 2, 200);
      if (r < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      reap_connections(false);
      if (!(p[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Sends small writes without gathering them, so that bytes spaced out on purpose also leave
      // spaced out.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::uint64_t link;
      {
        std::lock_guard lock(mu);
        link = next_link++;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Held until the entry is in the list, so a connection is never seen half added.
      std::lock_guard lock(conn_mu);
      conns.push_back(Conn{std::thread([this, fd, link, done] {
                             serve_connection(fd, link);
                             done->store(true);
                           }),
                           done});
    }
  }

  void start_tcp() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then tells which one, so simulators
    // can run side by side.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 64) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // Descriptors opened so far are left to the constructor's handler, which calls stop.
      throw std::runtime_error(std::string("simulator: cannot listen: ") + std::strerror(errno));
    }
    port = ntohs(addr.sin_port);
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void start_pty() {
    master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_fd < 0 || ::grantpt(master_fd) != 0 || ::unlockpt(master_fd) != 0 ||
        ::ptsname_r(master_fd, name, sizeof name) != 0) {
      throw std::runtime_error(std::string("simulator: no pseudo-terminal: ") + std::strerror(errno));
    }
    slave_path = name;
    slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_fd < 0) throw std::runtime_error(std::string("simulator: cannot open ") + name);
    // Done before a client can learn the path, so even its first bytes pass unchanged.
    set_raw(slave_fd);
    ::fcntl(master_fd, F_SETFL, ::fcntl(master_fd, F_GETFL) | O_NONBLOCK);
    // The master no longer blocks, so a full line makes a write fail at once and cannot keep this
    // thread from stopping.
    pty_thread = std::thread([this] { serve_stream(master_fd, 0, false); });
  }

  // Works on a half-started simulator as well: threads that never started are not joinable, and
  // descriptors never opened are -1.
  void stop() {
    {
      std::lock_guard lock(stop_mu);
      stopping = true;
    }
    stop_cv.notify_all();
    // Nobody reads this value back, so the descriptor stays readable and wakes each poller,
    // however late it comes.
    std::uint64_t one = 1;
    if (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0) {
      // eventfd writes only fail on overflow; the pollers are already awake then
    }
    // The accept thread goes first: once it has ended no connection can be added, and the last
    // reap misses none.
    if (accept_thread.joinable()) accept_thread.join();
    if (pty_thread.joinable()) pty_thread.join();
    reap_connections(true);
    // Closed only after the joins, because the threads poll these numbers until they end.
    for (int* fd : {&listen_fd, &master_fd, &slave_fd, &wake_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  // If a station number is listed twice, the later entry wins.
  for (auto& n : impl_->opts.nodes) impl_->nodes[n.node] = n;
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  try {
    if (impl_->opts.tcp) impl_->start_tcp();
    if (impl_->opts.pty) impl_->start_pty();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, and destroying a running
    // thread object would end the process, so the clean-up happens here.
    impl_->stop();
    throw;
  }
}

Simulator::~Simulator() { impl_->stop(); }

std::string Simulator::tcp_endpoint() const { return "127.0.0.1:" + std::to_string(impl_->port); }
// Empty when the simulator was started without a pseudo-terminal.
std::string Simulator::pty_path() const { return impl_->slave_path; }

// Applies from the next request on; one already decided keeps the copy it was given.
void Simulator::set_faults(Faults faults) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = std::move(faults);
}

void Simulator::set_handler(std::uint8_t command, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[command] = std::move(handler);
}

// The edit runs under the lock, so it must not call back into the simulator. For an unknown
// station it is not called at all.
void Simulator::with_node(std::uint8_t node, const std::function<void(NodeState&)>& edit) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  if (it != impl_->nodes.end()) edit(it->second);
}

// Does nothing for an unknown station, not even a ledger entry. Otherwise the queue, the pointer
// and the ledger change together under one lock.
void Simulator::queue_event(std::uint8_t node, Bytes record) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  if (it == impl_->nodes.end()) return;
  it->second.events.push_back(record);
  it->second.in_ptr = (it->second.in_ptr + 1) & 0xFFFFFF;
  impl_->record_locked(LedgerEntry::Kind::EventQueued, 0, node, std::move(record));
}

// An empty plan brings the standing faults back into force.
void Simulator::set_fault_plan(FaultPlan plan) {
  std::lock_guard lock(impl_->mu);
  impl_->plan = std::move(plan);
}

void Simulator::set_connection_plan(ConnectionPlan plan) {
  std::lock_guard lock(impl_->mu);
  impl_->connection_plan = std::move(plan);
}

// Steps the out pointer and remembers the record, so a later restart can put it back. False means
// that the station is unknown or has nothing waiting.
bool Simulator::remove_oldest_as_other_program(std::uint8_t node) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  if (it == impl_->nodes.end() || it->second.events.empty()) return false;
  Bytes record = std::move(it->second.events.front());
  it->second.events.pop_front();
  it->second.out_ptr = (it->second.out_ptr + 1) & 0xFFFFFF;
  it->second.last_removed = record;
  impl_->record_locked(LedgerEntry::Kind::ForeignRemoval, 0, node, std::move(record));
  return true;
}

// Changes only the machine's memory; open connections stay up, unlike with the restart fault.
void Simulator::restart_machine(std::uint8_t node, MachineRestart how) {
  std::lock_guard lock(impl_->mu);
  impl_->restart_locked(0, node, how);
}

// Returns a copy, so the caller can go through it while the threads add more. It stays empty when
// the ledger is not kept.
std::vector<LedgerEntry> Simulator::ledger() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ledger;
}

// A client still connected makes this wait the full three seconds, after which the ledger is
// cleared anyway, so clients should be closed first.
void Simulator::clear_ledger() {
  // A connection's end is noted after its client already has the answer: wait (briefly) until
  // every connection has ended, so that no entry of an earlier exchange lands after the clear.
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (impl_->has_open_connections() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(impl_->mu);
  impl_->ledger.clear();
}

int Simulator::restarts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->restarts;
}

// Exclusive mode belongs to the terminal and not to one descriptor, so the simulator's own slave
// descriptor shows what a client has set.
bool Simulator::pty_exclusive() const {
  int on = 0;
  if (impl_->slave_fd < 0 || ::ioctl(impl_->slave_fd, TIOCGEXCL, &on) != 0) return false;
  return on != 0;
}

// The settings are shared in the same way: this gives the speed and mode a client has applied to
// the line.
std::optional<termios> Simulator::pty_line_settings() const {
  termios tio{};
  if (impl_->slave_fd < 0 || ::tcgetattr(impl_->slave_fd, &tio) != 0) return std::nullopt;
  return tio;
}

void Simulator::set_pty_line_settings(const termios& tio) {
  if (impl_->slave_fd >= 0) ::tcsetattr(impl_->slave_fd, TCSANOW, &tio);
}

Options options_with(std::initializer_list<std::pair<int, Series>> nodes) {
  Options o;
  // Options may come with nodes by default; clearing them leaves exactly the listed ones.
  o.nodes.clear();
  for (const auto& [number, series] : nodes) {
    NodeState n;
    n.node = static_cast<std::uint8_t>(number);
    n.series = series;
    o.nodes.push_back(std::move(n));
  }
  return o;
}

// Spoilt frames are skipped, and a request sent twice appears twice, so retries can be counted.
std::vector<protocol::DeviceFrame> requests_of(const std::vector<LedgerEntry>& ledger, std::uint8_t command) {
  std::vector<protocol::DeviceFrame> out;
  for (const auto& e : ledger) {
    if (e.kind != LedgerEntry::Kind::FrameIn) continue;
    auto frame = protocol::decode_frame(e.bytes);
    if (frame && frame->code() == command) out.push_back(std::move(*frame));
  }
  return out;
}

// Adds or replaces one entry in a list separated by semicolons. With COM3=/a;COM4=/b, mapping 3 to
// /c gives COM4=/b;COM3=/c.
void map_serial_port(std::uint32_t number, const std::string& path) {
  const std::string key = "COM" + std::to_string(number);
  std::string merged;
  if (const char* old = std::getenv("ORVI_ACCESS_SERIAL_MAP")) {
    std::string rest = old;
    std::size_t at = 0;
    while (at <= rest.size()) {
      auto cut = rest.find(';', at);
      auto item = rest.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
      // The equals sign is part of the match, so replacing COM1 leaves COM10 alone.
      if (!item.empty() && item.rfind(key + "=", 0) != 0) merged += item + ";";
      if (cut == std::string::npos) break;
      at = cut + 1;
    }
  }
  merged += key + "=" + path;
  ::setenv("ORVI_ACCESS_SERIAL_MAP", merged.c_str(), 1);
}

}  // namespace sim
