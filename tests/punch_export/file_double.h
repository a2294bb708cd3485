// A stand-in for the file work of the export folder: the real disk, except that chosen targets
// are held by "another program" (their rename is refused, a given number of times or always)
// and chosen files hit a full disk on their write. It counts the attempts and can stop a write
// until the test lets it go on.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_writes.h"

namespace punch_export_test {

class FileDouble : public platform::FileWrites {
 public:
  FileDouble() { platform::set_file_writes_for_tests(this); }
  ~FileDouble() override { platform::set_file_writes_for_tests(nullptr); }
  FileDouble(const FileDouble&) = delete;
  FileDouble& operator=(const FileDouble&) = delete;

  // The target's rename is refused with `code` the next `times` attempts (-1: always), told with
  // the system's text or with `text`.
  void lock_target(const std::string& name, int code = EACCES, int times = -1, std::string text = {}) {
    std::lock_guard lock(mu_);
    locked_[name] = Lock{code, times, std::move(text)};
  }
  // Writes for targets whose name begins with this report a full disk.
  void fill_disk_for(const std::string& name) {
    std::lock_guard lock(mu_);
    full_.insert(name);
  }
  // Writes for this target wait until `release` (and say so through `reached`).
  void hold_writes_for(const std::string& name) {
    std::lock_guard lock(mu_);
    held_.insert(name);
  }
  bool reached(const std::string& name) {
    std::lock_guard lock(mu_);
    return waiting_.count(name) > 0;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_.clear();
    }
    cv_.notify_all();
  }
  int renames_of(const std::string& name) {
    std::lock_guard lock(mu_);
    return renames_[name];
  }

  std::expected<void, platform::NewFileFault> write_new_file(const std::string& path, std::string_view bytes) override {
    const std::string target = target_of(path);
    {
      std::unique_lock lock(mu_);
      if (held_.count(target)) {
        waiting_.insert(target);
        cv_.wait(lock, [&] { return held_.count(target) == 0; });
      }
      if (std::any_of(full_.begin(), full_.end(), [&](const std::string& p) { return target.starts_with(p); })) {
        lock.unlock();
        // The file is there, as a real full disk leaves it.
        (void)FileWrites::write_new_file(path, {});
        return std::unexpected(platform::NewFileFault{platform::NewFileStep::write, fault(ENOSPC)});
      }
    }
    return FileWrites::write_new_file(path, bytes);
  }

  platform::FileStatus replace_file(const std::string& from, const std::string& to) override {
    const std::string name = std::filesystem::path(to).filename().string();
    {
      std::lock_guard lock(mu_);
      ++renames_[name];
      auto it = locked_.find(name);
      if (it != locked_.end() && it->second.times != 0) {
        if (it->second.times > 0) --it->second.times;
        platform::FileFault f = fault(it->second.code);
        if (!it->second.text.empty()) f.text = it->second.text;
        return std::unexpected(f);
      }
    }
    return FileWrites::replace_file(from, to);
  }

 private:
  struct Lock {
    int code = EACCES;
    int times = -1;
    std::string text;
  };
  static platform::FileFault fault(int code) { return platform::FileFault{code, std::strerror(code)}; }
  // ".NAME.tmp-PID-NS-I" names the target NAME; other files name themselves.
  static std::string target_of(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const auto tmp = name.rfind(".tmp-");
    if (name.starts_with('.') && tmp != std::string::npos) return name.substr(1, tmp - 1);
    return name;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Lock> locked_;
  std::set<std::string> full_, held_, waiting_;
  std::map<std::string, int> renames_;
};

}  // namespace punch_export_test
