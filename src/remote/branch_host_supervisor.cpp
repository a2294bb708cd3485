#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/clock.h"
#include "remote/branch_host_link.h"
#include "remote/remote_services.h"

namespace remote {
namespace {

constexpr std::string_view kRetryDetail = "{}；{} 秒後重新連線";
constexpr std::string_view kRefusedDetail = "{}（{} 秒後再試）";
constexpr std::chrono::seconds kUnpairedLook{5};
constexpr std::chrono::milliseconds kWakeLook{200};

}  // namespace

void link_wait(std::chrono::seconds length) {
  const auto until = platform::steady_now() + length;
  while (platform::steady_now() < until) {
    if (link_wake_flag().exchange(false)) return;
    std::this_thread::sleep_for(kWakeLook);
  }
}

std::uint64_t next_backoff(std::uint64_t backoff, std::uint64_t run_secs) {
  if (run_secs >= 60) backoff = 0;
  return backoff == 0 ? 1 : std::min(backoff * 2, kMaxBackoffSecs);
}

void supervise_branch_host(const std::string& db_path, const SupervisorSteps& steps) {
  std::uint64_t backoff = 0;
  for (;;) {
    const auto state = load_host_state(db_path);
    if (!state) {
      set_link_phase("off");
      backoff = 0;
      if (!steps.wait(kUnpairedLook)) return;
      continue;
    }
    link_stop_flag().store(false);
    const auto started = steps.now();
    const LinkEnd end = steps.run_link(*state, db_path);
    const auto run_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(steps.now() - started).count());
    if (const auto* retry = std::get_if<LinkRetry>(&end)) {
      backoff = next_backoff(backoff, run_secs);
      set_link_phase_detail("retry", fmt::format(kRetryDetail, retry->message, backoff));
      if (!steps.wait(std::chrono::seconds(backoff))) return;
    } else if (const auto* refused = std::get_if<LinkRefused>(&end)) {
      set_link_phase_detail("refused", fmt::format(kRefusedDetail, refused->message, kRefusedWaitSecs));
      backoff = kRefusedWaitSecs;
      if (!steps.wait(std::chrono::seconds(kRefusedWaitSecs))) return;
    } else {
      backoff = 0;
    }
  }
}

void branch_host_supervisor(const std::string& db_path) { supervise_branch_host(db_path, {}); }

}  // namespace remote
