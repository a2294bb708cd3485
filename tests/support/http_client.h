// A raw-socket HTTP client for tests: sends exactly the bytes given and returns exactly the
// bytes received, so answers can be compared byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

struct HttpReply {
  std::string raw;          // everything received until the server closed
  std::string status_line;  // "HTTP/1.1 200 OK" (without CR LF)
  std::string head;         // the header block up to and including the empty line
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool closed_without_answer() const { return raw.empty(); }
};

// A connected socket to host:port, or -1.
int connect_tcp(const std::string& host, std::uint16_t port);

// Reads until the peer closes or `timeout` passes; the descriptor stays open.
std::string read_until_close(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What came until the peer ended the connection, and how it ended: 0 for a clean close, else
// the error of the last read (ECONNRESET for a reset); -1 when `timeout` passed first.
struct ReadToEnd {
  std::string received;
  int end = -1;
};
ReadToEnd read_to_end(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));

bool send_bytes(int fd, const std::string& bytes);

HttpReply parse_reply(const std::string& raw);

// Connects, sends `request`, reads the answer until the server closes.
HttpReply http_exchange(const std::string& host, std::uint16_t port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The Host value of host:port ("[::1]:7010" for an IPv6 address).
std::string host_header(const std::string& host, std::uint16_t port);
// GET with the Host header of host:port.
HttpReply http_get(const std::string& host, std::uint16_t port, const std::string& target);

}  // namespace testing_support
