// The request router's entry: one HTTP/1.1 request per connection.
//
// This is the minimal entry of the console server: it reads the request within the limits of
// the connection, answers GET / with the console page and everything else "404 Not Found". The
// full router (admission checks, sessions, routes, audit) replaces its body.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "web/io_error.h"
#include "web/streams.h"

namespace router {

struct HttpRequest {
  std::string method;  // as sent; "GET" when the line has no token
  std::string target;  // as sent; "/" when the line has fewer than two tokens
  std::string path;    // target before the first "?"
  std::string query;   // after the first "?"
  std::unordered_map<std::string, std::string> headers;  // lower-case names, trimmed values
  std::string body_bytes;
  std::string body_text;  // body_bytes as lossy UTF-8
};

// Serves one request on `conn` and closes it; the result is dropped by the connection thread.
web::IoStatus serve_connection(std::unique_ptr<web::Stream> conn, const std::string& db_path);

}  // namespace router
