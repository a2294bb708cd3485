#include "server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "console/console_page.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "router/router.h"
#include "server/accept_loop.h"
#include "server/head_waiter.h"
#include "router/request_reader.h"
#include "server/port_move.h"
#include "jobs/pending_deletions.h"
#include "server/lan_listener.h"
#include "http/answers.h"
#include "http/body_spool.h"
#include "net/connection_drain.h"
#include "net/streams.h"
#include "platform/descriptor_limit.h"
#include "platform/write_signals.h"

namespace server {
namespace {

constexpr const char* kDeviceSeedFailedText = "設備設定載入失敗：";

struct ConnectionJob {
  std::unique_ptr<net::Stream> conn;
  std::string db_path;
  ConnectionSlot slot;
  ConnectionHandler handler;
};

// Serves one job; whatever way serving ends, the job (and with it the slot and the socket) is
// dropped here.
void run_job(std::unique_ptr<ConnectionJob> job) {
  try {
    job->handler(std::move(job->conn), job->db_path);
  } catch (...) {
    // A failing connection must not take the process down; its slot is given back below.
  }
  // This thread's own OpenSSL state (its random generators hold the provider) goes before the
  // slot does, so that once no slot is taken no connection thread holds anything of OpenSSL's:
  // a process ending then frees it all.
  OPENSSL_thread_stop();
  job.reset();
}

// The threads that serve connections whose head came late (from the head waiters of the local
// console port, the remote port and the LAN HTTPS port), kept for the next one instead of one
// started and ended per connection. Every job holds a slot of the console's or the remote port's,
// so there are never more threads than slots.
class ConnectionWorkers {
 public:
  // False (the job is still the caller's) when no thread could be started for it.
  bool submit(std::unique_ptr<ConnectionJob>& job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(job));
    if (threads_ - busy_ >= jobs_.size()) {
      lock.unlock();  // the woken thread does not have to wait for this one's lock
      ready_.notify_one();
      return true;
    }
    if (start_thread()) return true;
    job = std::move(jobs_.back());
    jobs_.pop_back();
    return false;
  }

 private:
  static void* run(void* self) {
    static_cast<ConnectionWorkers*>(self)->work();
    return nullptr;
  }
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      run_job(std::move(job));
      lock.lock();
      --busy_;
    }
  }
  bool start_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kConnectionStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    ++threads_;
    return true;
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<ConnectionJob>> jobs_;
  std::size_t threads_ = 0;
  std::size_t busy_ = 0;
};

ConnectionWorkers& connection_workers() {
  static ConnectionWorkers* workers = new ConnectionWorkers;  // its threads live to the process end
  return *workers;
}

}  // namespace

void serve_with_router(std::unique_ptr<net::Stream> conn, const std::string& db_path) {
  // The pool is found when a connection is taken, not for every request: finding it normalises
  // the path and takes the lock of all pools, and most requests of a signed-out client take none.
  const router::Serving with{.db_path = db_path,
                             .connect = [db_path] { return schema::connection_pool(db_path)->checkout(); },
                             .console_port = console_port()};
  (void)router::serve_connection(std::move(conn), with);
}

std::atomic<std::uint64_t>& listener_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

bool try_take_connection_slot() {
  auto& counter = net::live_connections();
  std::uint64_t seen = counter.load();
  while (seen < MAX_LIVE_CONNECTIONS)
    if (counter.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

void release_connection_slot() { net::live_connections().fetch_sub(1); }

namespace {

std::atomic<std::uint64_t>& remote_slots() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace

bool try_take_remote_slot() {
  auto& counter = remote_slots();
  std::uint64_t seen = counter.load();
  while (seen < MAX_REMOTE_CONNECTIONS)
    if (counter.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

void release_remote_slot() { remote_slots().fetch_sub(1); }

std::uint64_t live_remote_connections() { return remote_slots().load(); }

void answer_busy(int fd) {
  net::PlainStream conn(fd);
  (void)http::write_response([&](std::string_view b) { return conn.write_all(b); }, http::kStatusUnavailable,
                            http::kContentJson, http::envelope(false, http::kBusyText), http::kBusyExtraHeaders);
  // The request was not read: closed with it unread, the connection would be reset, and the
  // answer perhaps lost on its way.
  net::drain_in_background(fd);
}

void serve_on_worker(std::unique_ptr<net::Stream> conn, const std::string& db_path, ConnectionSlot slot,
                     ConnectionHandler handler) {
  auto job = std::make_unique<ConnectionJob>(ConnectionJob{std::move(conn), db_path, std::move(slot), std::move(handler)});
  if (!connection_workers().submit(job)) job.reset();  // no thread: slot back, connection closed
}

namespace {

// The accepting threads of one loop all wait in accept at once, and the kernel hands each new
// connection to one of them. When its request came with it, that thread serves it itself, so a
// request costs no hand-off between threads on its way; a connection still sending its head goes
// to the head waiter and from there to the connection workers. A thread that leaves to serve
// starts another when fewer than kSpareAcceptors would be left accepting, so the listener always
// has threads that accept and give the busy answer. Every connection served holds a slot, so
// there are never more of these threads than slots and spares.
constexpr std::size_t kSpareAcceptors = 4;

struct Acceptors {
  Listener listener;
  std::string db_path;
  std::uint64_t generation = 0;
  ConnectionHandler handler;
  // Taken by each acceptor for its use: a thread that accepted just before the listener closed
  // may still hand over its connection after the waiter has been let go.
  std::atomic<std::shared_ptr<HeadWaiter>> heads;

  // Held shared around each accept and exclusively to close the listener, so that no thread
  // calls accept on a descriptor number that has been closed (and perhaps given to another file).
  std::shared_mutex listening;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> accepting{0};  // threads of the loop not serving a connection
  std::atomic<std::size_t> threads{0};

  std::mutex mu;
  std::condition_variable ended;
  bool closed = false;  // guarded by `mu`
};

using AcceptorsPtr = std::shared_ptr<Acceptors>;

std::unique_ptr<ConnectionJob> job_for(const Acceptors& a, int fd, std::string early) {
  return std::make_unique<ConnectionJob>(ConnectionJob{std::make_unique<EarlyBytesStream>(std::move(early), fd),
                                                       a.db_path, ConnectionSlot::adopt(), a.handler});
}

// A connection from the head waiter: served by a connection worker within the slot limit.
void start_connection(const Acceptors& a, int fd, std::string early) {
  if (!try_take_connection_slot()) {
    answer_busy(fd);  // written from the waiter's thread without reading the request
    return;
  }
  serve_on_worker(std::make_unique<EarlyBytesStream>(std::move(early), fd), a.db_path, ConnectionSlot::adopt(),
                  a.handler);
}

// The generation changed: every accepting thread leaves its accept, then the listener closes.
void stop_accepting(Acceptors& a) {
  a.stopping = true;
  shutdown(a.listener.fd, SHUT_RDWR);
  {
    std::unique_lock hold(a.listening);
    close(a.listener.fd);
  }
  std::lock_guard lock(a.mu);
  a.closed = true;
  a.ended.notify_all();
}

void accept_connections(AcceptorsPtr a);

// A client that connected a moment before it sent its request, as most do, is waited for this
// long on the accepting thread: through the head waiter it would pass two more threads.
constexpr std::chrono::milliseconds kHeadLinger{5};

void serve_accepted(const Acceptors& a, int fd) {
  // Heads are waited for without a slot, so that slow senders cannot take every slot.
  std::string early;
  const std::shared_ptr<HeadWaiter> heads = a.heads.load();
  if (heads && heads->add(fd, early, kHeadLinger) == HeadWaiter::Added::waiting) return;
  if (!try_take_connection_slot()) {
    answer_busy(fd);
    return;
  }
  run_job(job_for(a, fd, std::move(early)));
}

void* acceptor_thread(void* arg) {
  accept_connections(*std::unique_ptr<AcceptorsPtr>(static_cast<AcceptorsPtr*>(arg)));
  return nullptr;
}

// One more accepting thread; false when none could be started.
bool start_acceptor(const AcceptorsPtr& a) {
  if (a->threads.fetch_add(1) >= MAX_LIVE_CONNECTIONS + kSpareAcceptors) {
    a->threads.fetch_sub(1);
    return false;
  }
  a->accepting.fetch_add(1);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    pthread_attr_setstacksize(&attr, kConnectionStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto arg = std::make_unique<AcceptorsPtr>(a);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, acceptor_thread, arg.get());
    pthread_attr_destroy(&attr);
    if (rc == 0) arg.release();
  }
  if (rc == 0) return true;
  a->accepting.fetch_sub(1);
  a->threads.fetch_sub(1);
  return false;
}

void accept_connections(AcceptorsPtr a) {
  for (;;) {
    int fd;
    {
      std::shared_lock hold(a->listening);
      if (a->stopping.load()) break;
      fd = accept4(a->listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) {
      // A failed accept is dropped. When the process is out of descriptors or memory the next
      // accept fails at once too, so pause briefly instead of spinning on it; out of
      // descriptors, a waiting head gives its own back meanwhile.
      const int failed = errno;
      if (failed == EMFILE || failed == ENFILE) {
        if (const auto heads = a->heads.load()) heads->make_room();
      }
      if (failed == EMFILE || failed == ENFILE || failed == ENOBUFS || failed == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (listener_generation().load() != a->generation) {
      close(fd);
      stop_accepting(*a);
      break;
    }
    // Answers go out as a head and a body write; without this the body would wait for the
    // peer's delayed acknowledgement.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // This thread leaves the accepting ones while it waits a moment for the head and serves it,
    // so that the next connection is accepted meanwhile.
    if (a->accepting.fetch_sub(1) - 1 < kSpareAcceptors) (void)start_acceptor(a);
    serve_accepted(*a, fd);
    a->accepting.fetch_add(1);
  }
  a->accepting.fetch_sub(1);
  a->threads.fetch_sub(1);
}

}  // namespace

void accept_http_with(const Listener& listener, const std::string& db_path, std::uint64_t generation,
                      ConnectionHandler handler) {
  auto a = std::make_shared<Acceptors>();
  a->listener = listener;
  a->db_path = db_path;
  a->generation = generation;
  a->handler = std::move(handler);
  a->heads = std::make_shared<HeadWaiter>(
      [raw = a.get()](int fd, std::string early) { start_connection(*raw, fd, std::move(early)); },
      std::chrono::duration_cast<std::chrono::milliseconds>(router::kHeadDeadline), router::kIoTimeout,
      waiting_heads_for(platform::descriptor_limit()));
  std::size_t started = 0;
  while (started < kSpareAcceptors && start_acceptor(a)) ++started;
  if (started == 0) {
    // No thread could be started: this one accepts alone.
    a->threads.fetch_add(1);
    a->accepting.fetch_add(1);
    accept_connections(a);
  }
  {
    std::unique_lock lock(a->mu);
    a->ended.wait(lock, [&] { return a->closed; });
  }
  // The waiter's thread ends here, or once the acceptor still holding it lets it go (each holds
  // `a` meanwhile); connections being served finish on their own.
  a->heads.store(nullptr);
}

void accept_http(const Listener& listener, const std::string& db_path, std::uint64_t generation) {
  accept_http_with(listener, db_path, generation, serve_with_router);
}

void serve_tls_connection_with(std::unique_ptr<net::TlsStream> conn, const std::string& db_path,
                               const ConnectionHandler& handler) {
  if (!try_take_connection_slot()) {
    net::close_tls(*conn);
    return;
  }
  serve_on_worker(std::move(conn), db_path, ConnectionSlot::adopt(), handler);
}

void serve_tls_connection(std::unique_ptr<net::TlsStream> conn, const std::string& db_path) {
  serve_tls_connection_with(std::move(conn), db_path, serve_with_router);
}

void start_web_server(Listener listener, const std::string& db_path, const std::vector<devices::StartDevice>& devices) {
  // A peer that goes away while TLS writes, or a file past the size limit, must not end the process.
  platform::ignore_write_signals();
  // The usual soft limit of 1,024 descriptors is soon taken by connections that only wait.
  (void)platform::raise_descriptor_limit();
  {
    auto db = schema::open_db(db_path);
    db::Status seeded = db ? devices::seed_configured_devices(*db, devices) : db::Status(std::unexpected(db.error()));
    if (!seeded) {
      std::fputs(fmt::format("{}{}\n", kDeviceSeedFailedText, seeded.error().display()).c_str(), stderr);
      close(listener.fd);
      return;
    }
  }
  // Nothing spools before the listeners accept, so what lies there is a crashed run's.
  http::remove_spool_leftovers(http::spool_dir_of(db_path));
  start_lan_https_listener(db_path);
  jobs::start_pending_deletion_worker(schema::pooled_connector(db_path));
  // The compressed console page is made now, beside the accepting thread, so that the first load
  // after a start does not wait for it.
  std::thread([] { (void)console::console_page_gzipped(); }).detach();
  accept_http(listener, db_path, listener_generation().load());
  // The console moved to another port; its new loop runs elsewhere, and this thread (the main
  // thread in console mode) keeps the process alive.
  for (;;) pause();
}

}  // namespace server
