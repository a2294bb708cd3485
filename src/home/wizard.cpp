#include "home/wizard.h"

#include "db/settings.h"

namespace home {

std::string wizard_state_json(const WizardState& state) {
  nlohmann::ordered_json doc;
  doc["completed"] = state.completed;
  doc["step"] = state.step;
  doc["data"] = state.data;
  return doc.dump();
}

std::expected<base::json::Value, db::Error> setup_wizard_status(db::Db& db) {
  auto name = db::read_app_setting(db, kCompanyNameKey);
  if (!name) return std::unexpected(name.error());
  return base::json::Value(base::json::Object{{"company_name", name->value_or("")}, {"ok", true}});
}

}  // namespace home
