/*
 * Keeps the setup wizard's progress as one JSON text, stores the company step, and looks for older
 * installations in fixed folders. wizard_state_json writes the text that parse_wizard_state reads
 * back, so a change to the members has to be made in both. Parsing checks the shape alone; the
 * step range, the permitted data members and the size are checked in save_wizard_progress. A state
 * that parses may therefore still be refused when saved.
 */
#include "home/wizard.h"

#include <algorithm>

#include "attendance/day/attendance_policy.h"
#include "base/strings.h"
#include "db/settings.h"
#include "platform/program_folders.h"

namespace home {
namespace {

struct InstallFolders {
  std::string_view first, second;
};
constexpr InstallFolders kClientFolders = {"C:\\Program Files (x86)\\701Client", "C:\\Program Files\\701Client"};
constexpr InstallFolders kServerFolders = {"C:\\Program Files (x86)\\701Server", "C:\\Program Files\\701Server"};

// The first folder wins when both exist. An empty result means neither was found; the views point
// at literals, so they stay valid after the call.
std::string_view found_folder(const InstallFolders& folders) {
  if (platform::program_folder_exists(folders.first)) return folders.first;
  if (platform::program_folder_exists(folders.second)) return folders.second;
  return {};
}

}  // namespace

std::string wizard_state_json(const WizardState& state) {
  return base::json::dump(base::json::ordered(
      {{"completed", state.completed}, {"step", static_cast<unsigned>(state.step)}, {"data", state.data}}));
}

// `data` may be of whatever kind here; that it must be an object is checked on saving.
base::Outcome<WizardState> parse_wizard_state(std::string_view text) {
  auto doc = base::json::parse(text);
  if (!doc) return base::refuse(base::RefusalKind::invalid_input, doc.error());
  // Exactly three members, together with the three lookups below, leave no room for an additional
  // one.
  if (!doc->is_object() || doc->object.size() != 3)
    return base::refuse(base::RefusalKind::invalid_input, kWizardDataShapeText);
  const base::json::Value* completed = doc->find("completed");
  const base::json::Value* step = doc->find("step");
  const base::json::Value* data = doc->find("data");
  if (!completed || !step || !data || completed->kind != base::json::Value::Kind::Bool)
    return base::refuse(base::RefusalKind::invalid_input, kWizardDataShapeText);
  const auto n = step->as_uint64();
  // Checked before the narrowing cast, which would turn 256 into 0. Steps such as 0 or 200 still
  // parse and are refused on saving.
  if (!n || *n > 255) return base::refuse(base::RefusalKind::invalid_input, kWizardDataShapeText);
  return WizardState{completed->boolean, static_cast<std::uint8_t>(*n), *data};
}

base::Outcome<WizardState> setup_wizard_state(db::Db& db) {
  auto stored = db::read_app_setting(db, kSetupWizardStateKey);
  if (!stored) return db::refused(stored.error());
  // Nothing stored gives the defaults: step 1, not completed, empty data. A stored text that does
  // not parse is answered with a refusal, not with a fresh start.
  if (!*stored) return WizardState{};
  return parse_wizard_state(**stored);
}

base::Outcome<void> save_wizard_progress(db::Db& db, const WizardState& state) {
  if (state.step < 1 || state.step > kWizardLastStep)
    return base::refuse(base::RefusalKind::invalid_input,
        std::string(kWizardStepRangeText) + std::to_string(kWizardLastStep));
  // Comes before the loop, which takes `data` for an object.
  if (!state.data.is_object()) return base::refuse(base::RefusalKind::invalid_input, kWizardDataShapeText);
  for (const auto& [name, value] : state.data.object) {
    const bool known = std::ranges::find(WIZARD_DATA_KEYS, name) != WIZARD_DATA_KEYS.end();
    if (!known || !value.is_string()) return base::refuse(base::RefusalKind::invalid_input, kWizardFieldsText);
  }
  // Measured in bytes of the dumped `data` alone, without `completed` and `step`.
  if (base::json::dump(state.data).size() > kWizardDataMaxBytes)
    return base::refuse(base::RefusalKind::invalid_input, kWizardDataTooLargeText);
  // Step 3 may be saved with `completed` still false, but `completed` at step 2 is refused.
  if (state.completed && state.step != kWizardLastStep)
    return base::refuse(base::RefusalKind::invalid_input, kWizardNotLastStepText);
  if (auto s = db::upsert_app_setting(db, kSetupWizardStateKey, wizard_state_json(state)); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  return {};
}

// A name that was never stored is answered as an empty text, while a failed read is an error.
base::Outcome<base::Document> setup_wizard_status(db::Db& db) {
  auto name = db::read_app_setting(db, kCompanyNameKey);
  if (!name) return db::refused(name.error());
  auto rules = attendance::read_day_rules(db);
  if (!rules) return std::unexpected(rules.error());
  return base::answer_with_ok(
      true, base::json::Object{{"attendance_day_cutoff", rules->cutoff}, {"company_name", name->value_or("")}});
}

// Expects a name already trimmed, as save_wizard_company passes it; spaces at the ends are not
// looked for here. The limit counts characters, not bytes, so 100 Chinese characters pass although
// they take 300 bytes.
bool company_name_acceptable(std::string_view trimmed) {
  if (trimmed.empty() || base::char_count(trimmed) > kCompanyNameMaxChars) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Unsigned, because bytes from 0x80 up could be negative as plain char and would then count as
    // below 0x20.
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < trimmed.size()) {
      // Example: U+0085 is C2 85 and is refused, while U+00A9 is C2 A9 and passes.
      const auto next = static_cast<unsigned char>(trimmed[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The name is checked before the first write, so a bad name changes nothing. The day change is
// written before the name; if storing the name fails, the caller has to roll back to undo the
// policy.
base::Outcome<void> save_wizard_company(db::Db& db, std::string_view name, std::string_view cutoff) {
  const std::string_view trimmed = base::trim_space(name);
  if (!company_name_acceptable(trimmed)) return base::refuse(base::RefusalKind::invalid_input, kCompanyNameText);
  auto rules = attendance::read_day_rules(db);
  if (!rules) return std::unexpected(rules.error());
  // The cutoff is passed on unchecked here, and an error from the policy goes back to the caller
  // unchanged.
  if (auto saved = attendance::save_attendance_policy(db, cutoff, rules->leave_day_minutes, rules->min_rest_minutes,
                                                      rules->max_consecutive_days);
      !saved)
    return std::unexpected(saved.error());
  if (auto s = db::upsert_app_setting(db, kCompanyNameKey, trimmed); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  return {};
}

// Client and server are looked up independently, so either may be found without the other; the
// path of one not found is an empty text.
base::json::Value detect_legacy_install() {
  const std::string_view client = found_folder(kClientFolders);
  const std::string_view server = found_folder(kServerFolders);
  return base::json::Object{{"client_detected", !client.empty()},
                            {"client_path", client},
                            {"server_detected", !server.empty()},
                            {"server_path", server}};
}

}  // namespace home
