// A stand-in for the service's local HTTP interface as the tray companion sees it: a loopback
// listener that answers each path with a reply given byte for byte, can stay silent, and keeps
// every request it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FakeTrayServer {
 public:
  FakeTrayServer();
  ~FakeTrayServer();
  FakeTrayServer(const FakeTrayServer&) = delete;
  FakeTrayServer& operator=(const FakeTrayServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The whole reply (status line, headers, body) for a path; an unknown path gets a 404.
  void set_reply(const std::string& path, std::string reply);
  // A 200 reply with the JSON body, as the service writes it.
  void set_json(const std::string& path, const std::string& body);
  // Accepts and reads, then neither answers nor closes until the client gives up.
  void set_silent(bool silent);

  // Every request received, whole, oldest first.
  std::vector<std::string> requests() const;
  std::size_t count(const std::string& path) const;

 private:
  void serve();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The status answer with the members the tray reads.
std::string tray_status_json(std::int64_t online, std::int64_t offline, std::int64_t todos, std::int64_t paused,
                             const std::string& extra_members = "");

}  // namespace testing_support
