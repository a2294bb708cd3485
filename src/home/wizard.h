// The setup wizard's saved state, kept as one JSON document in the settings store.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "db/sqlite.h"

namespace home {

inline constexpr std::string_view kSetupWizardStateKey = "setup_wizard_state_v1";
inline constexpr std::string_view kCompanyNameKey = "company_name";

struct WizardState {
  bool completed = false;
  int step = 1;
  nlohmann::json data = nlohmann::json::object();
};

// Compact JSON with the members in the order completed, step, data.
std::string wizard_state_json(const WizardState& state);

// The company data of the wizard: {"company_name": the setting's text or "", "ok": true}.
std::expected<base::json::Value, db::Error> setup_wizard_status(db::Db& db);

}  // namespace home
