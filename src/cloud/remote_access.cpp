#include "cloud/remote_access.h"

#include <mutex>
#include <shared_mutex>

namespace cloud {
namespace {

std::mutex status_mutex;
RemoteStatus status;

// A text read on every request and written only when it changes.
class HostHolder {
 public:
  void set(std::string_view text) {
    {
      std::shared_lock read(mutex_);
      if (text_ == text) return;
    }
    std::unique_lock write(mutex_);
    text_ = std::string(text);
  }
  std::string get() const {
    std::shared_lock read(mutex_);
    return text_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string text_;
};

HostHolder remote_host_name;
HostHolder custom_host;

}  // namespace

void set_remote_status(std::string_view phase, std::string message, std::uint16_t port) {
  std::lock_guard lock(status_mutex);
  status = RemoteStatus{phase, std::move(message), port};
}

RemoteStatus remote_status_snapshot() {
  std::lock_guard lock(status_mutex);
  return status;
}

void set_remote_host_name(std::string_view host) { remote_host_name.set(host); }
std::string current_remote_host_name() { return remote_host_name.get(); }
void set_custom_remote_host(std::string_view host) { custom_host.set(host); }
std::string current_remote_host() { return custom_host.get(); }

std::atomic<bool>& remote_console_allowed() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& branch_link_allowed() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& remote_service_wake() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace cloud
