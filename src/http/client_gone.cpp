#include "http/client_gone.h"

#include <poll.h>

namespace http {

// Only a hang-up counts: bytes waiting to be read (a next request) leave the read running.
StopWhenClientGone::StopWhenClientGone(db::Db& db, int client_fd)
    : stop_(db, client_fd < 0 ? std::function<bool()>() : [client_fd] {
        pollfd p{client_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
      }) {}

}  // namespace http
