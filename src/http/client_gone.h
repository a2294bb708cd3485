// A long read that nobody waits for any more: while a StopWhenClientGone is alive, the
// connection's statements are interrupted once the client's socket has hung up, instead of
// keeping a core busy for an answer that can no longer be delivered.
#pragma once

#include "db/stop_when.h"

namespace http {

class StopWhenClientGone {
 public:
  // `client_fd` is the request's socket; a negative one watches nothing.
  StopWhenClientGone(db::Db& db, int client_fd);

  bool client_gone() const { return stop_.stopped(); }

 private:
  db::StopWhen stop_;
};

}  // namespace http
