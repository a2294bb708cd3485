// Placeholder until the console server lands: it refuses clearly instead of pretending to serve.
#include <unistd.h>

#include <cstdio>

#include "server/server.h"

namespace server {

std::expected<Listener, std::string> bind_local_listener(db::Db&, const std::string&, const std::optional<std::string>&) {
  return std::unexpected(std::string("console server is not part of this build yet"));
}

void start_web_server(Listener listener, const std::string&, const std::vector<StartDevice>&) {
  if (listener.fd >= 0) close(listener.fd);
  std::fputs("console server is not part of this build yet\n", stderr);
}

}  // namespace server
