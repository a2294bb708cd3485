#include "home/wizard.h"

namespace home {

std::string wizard_state_json(const WizardState& state) {
  nlohmann::ordered_json doc;
  doc["completed"] = state.completed;
  doc["step"] = state.step;
  doc["data"] = state.data;
  return doc.dump();
}

}  // namespace home
