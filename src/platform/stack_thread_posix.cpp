#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/stack_thread.h"

namespace platform {
namespace {

constexpr std::size_t kThreadNameMax = 15;  // the kernel keeps 16 bytes with the terminator

struct ThreadJob {
  const std::function<void()>* body;
  std::string name;
  ThreadEnd end = ThreadEnd::finished;
};

void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  (void)pthread_setname_np(pthread_self(), job->name.c_str());
  try {
    (*job->body)();
  } catch (...) {
    job->end = ThreadEnd::abnormal;
  }
  return nullptr;
}

}  // namespace

std::expected<ThreadEnd, std::string> run_on_own_thread(const std::string& name, std::size_t stack_bytes,
                                                        const std::function<void()>& body) {
  ThreadJob job{&body, name.substr(0, kThreadNameMax)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return job.end;
}

}  // namespace platform
