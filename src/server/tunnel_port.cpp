#include "server/tunnel_port.h"

#include <pthread.h>
#include <unistd.h>

#include <memory>

#include "branch/link_endpoint.h"
#include "cloud/remote_access.h"
#include "http/answers.h"
#include "net/connection_drain.h"
#include "platform/descriptor_limit.h"
#include "router/request_reader.h"
#include "schema/open.h"
#include "server/head_waiter.h"

namespace server {
namespace {

constexpr std::size_t kPrefixBytes = 16;
constexpr std::string_view kBranchGet = "GET /branch/v1/";
constexpr std::string_view kBranchPost = "POST /branch/v1/";

bool is_branch_request(std::string_view start) {
  return start.size() >= kPrefixBytes && (start.starts_with(kBranchGet) || start.starts_with(kBranchPost));
}

// Through the port's own stream, so that this answer too carries the HSTS line; closes the socket.
void answer_not_found(int fd) {
  net::RemotePortStream stream(std::nullopt, fd);
  (void)http::write_response([&stream](std::string_view bytes) { return stream.write_all(bytes); },
                             http::kStatusNotFound, http::kContentPlainUtf8, net::kNotFoundText);
  net::drain_in_background(fd);  // whatever of the request was not read
}

struct BranchJob {
  branch::BranchArrival arrival;
  branch::BranchRequestRoom room;
  std::string db_path;
};

void* run_branch_job(void* arg) {
  std::unique_ptr<BranchJob> job(static_cast<BranchJob*>(arg));
  branch::branch_link_endpoint(std::move(job->arrival), std::move(job->room), schema::connector(job->db_path),
                               cloud::branch_link_allowed().load());
  return nullptr;
}

// A whole branch head: a thread of its own within the door's room, which a link leaves once it
// is live; past the room, the busy answer.
void start_branch_request(WaitedConnection w, const std::string& db_path) {
  auto room = branch::BranchRequestRoom::take(branch::branch_client(w.early));
  if (!room) return branch::answer_branch_busy(w.fd);
  const int fd = w.fd;
  auto job = std::make_unique<BranchJob>(BranchJob{
      branch::BranchArrival{fd, std::move(w.early), w.head_deadline,
                            std::chrono::duration_cast<std::chrono::milliseconds>(router::kBodyGrace)},
      std::move(*room), db_path});
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return (void)close(fd);
  pthread_attr_setstacksize(&attr, kConnectionStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_branch_job, job.get());
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    (void)job.release();
    return;
  }
  close(fd);  // no thread to serve it; the room goes back with the job
}

// Where a connection goes once its head is in (or it ended, or was late). A late one is answered
// only where the remote console is off, as any request of a stranger is; the console would have
// closed it unanswered.
void route(WaitedConnection w, const std::string& db_path) {
  if (is_branch_request(w.early)) {
    if (w.late) return (void)close(w.fd);
    return start_branch_request(std::move(w), db_path);
  }
  if (!cloud::remote_console_allowed().load()) return answer_not_found(w.fd);
  if (w.late || !try_take_remote_slot()) return (void)close(w.fd);
  serve_on_worker(std::make_unique<net::WithEarlyBytes<net::RemotePortStream>>(
                      std::move(w.early), cloud::current_remote_host_name(), w.fd),
                  db_path, ConnectionSlot::adopt_remote(), serve_with_router);
}

// Every connection of the port comes from the tunnel connector's one address, so the waiter's
// share of one address is all of it.
HeadWaiter& tunnel_heads() {
  static HeadWaiter* waiter = [] {
    const std::size_t most = other_port_waiting_for(platform::descriptor_limit());
    return new HeadWaiter({}, std::chrono::duration_cast<std::chrono::milliseconds>(router::kHeadDeadline),
                          router::kIoTimeout, most, most);
  }();  // its thread lives to the process end
  return *waiter;
}

}  // namespace

void serve_tunnel_connection(int fd, const std::string& db_path) {
  tunnel_heads().add(fd, Arrival{[db_path](WaitedConnection w) { route(std::move(w), db_path); }, true, nullptr});
}

}  // namespace server
