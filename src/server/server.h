// Console server start: binding the local console listener and running the web server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace server {

// A bound listening socket with its local address text ("127.0.0.1:7010").
struct Listener {
  int fd = -1;
  std::string address;
};

// A card machine given at start: endpoint text and node number.
struct StartDevice {
  std::string endpoint;
  int node = 0;
};

// Binds the console port (the command-line address, else the stored port with its fallbacks)
// and publishes the runtime file. The error is an I/O error text.
std::expected<Listener, std::string> bind_local_listener(db::Db& db, const std::string& db_path,
                                                         const std::optional<std::string>& bind_address);

// Serves the console on `listener`; returns only when its start check fails.
void start_web_server(Listener listener, const std::string& db_path, const std::vector<StartDevice>& devices);

}  // namespace server
