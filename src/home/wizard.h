// The setup wizard's saved state, kept as one JSON document in the settings store.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace home {

inline constexpr std::string_view kSetupWizardStateKey = "setup_wizard_state_v1";

struct WizardState {
  bool completed = false;
  int step = 1;
  nlohmann::json data = nlohmann::json::object();
};

// Compact JSON with the members in the order completed, step, data.
std::string wizard_state_json(const WizardState& state);

}  // namespace home
