// Asking many card machines at once: one short-lived thread per card machine or endpoint, each
// running one probe body, joined in the order started. The bodies take the endpoint locks through
// the commands they call, so machines on different endpoints are asked at the same time while
// machines sharing one endpoint take turns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/refusal.h"

namespace machine_console {

// Runs every body on a thread of its own, all started before any is joined; the answers come
// back in the bodies' order. No thread outlives the call.
template <class T>
std::vector<T> run_probe_threads(const std::vector<std::function<T()>>& bodies) {
  std::vector<std::optional<T>> answers(bodies.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      threads.emplace_back([&answers, &bodies, i] { answers[i] = bodies[i](); });
    }
  }
  std::vector<T> out;
  out.reserve(answers.size());
  for (auto& a : answers) out.push_back(std::move(*a));
  return out;
}

// A body that returns a text made beforehand, so that every entry of a list has a thread.
std::function<std::string()> precomputed_answer(std::string text);

// Why the parameter page reads nothing from a card machine the event collection shows as
// offline: a refusal about that machine's row of the page (its device key the subject).
base::Refusal offline_params_refusal(std::string_view device_key);

// Whether the card machine carries a Fingerprint 9000 module, from its option block:
// {"device":…,"ctrl_type":N,"mode":"…","supported":bool,"answered":bool}; ctrl_type null and mode
// "無法判定" when the options cannot be read, answered false only when the machine said nothing.
std::string fingerprint_capability_probe(std::string_view endpoint, std::uint8_t node);

// The mode text of a biometric mode code (0 to 4).
std::string_view fingerprint_mode_text(std::uint8_t mode);

}  // namespace machine_console
