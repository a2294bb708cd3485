/*
 * Guards the process's one mail sender; a caller's copy keeps its sender alive when another is
 * installed.
 */
#include "auth/mailer.h"

#include <mutex>

namespace auth {
namespace {

std::mutex mailer_mutex;
std::shared_ptr<Mailer> installed;

}  // namespace

void set_mailer(std::shared_ptr<Mailer> m) {
  std::lock_guard lock(mailer_mutex);
  installed = std::move(m);
}

std::shared_ptr<Mailer> mailer() {
  std::lock_guard lock(mailer_mutex);
  return installed;
}

}  // namespace auth
