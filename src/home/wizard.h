// The setup wizard: its saved progress (one JSON document in the settings store), the company
// step (name and attendance day change) and the detection of the older card-machine software.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace home {

inline constexpr std::string_view kSetupWizardStateKey = "setup_wizard_state_v1";
inline constexpr std::string_view kCompanyNameKey = "company_name";
inline constexpr int kWizardLastStep = 3;
inline constexpr std::size_t kWizardDataMaxBytes = 16384;
inline constexpr std::size_t kCompanyNameMaxChars = 100;

inline constexpr std::string_view kWizardStepRangeText = "設定步驟必須介於 1 到 ";
inline constexpr std::string_view kWizardDataShapeText = "設定內容格式無效";
inline constexpr std::string_view kWizardFieldsText = "設定進度含有不支援或敏感欄位；只接受精靈設定項目";
inline constexpr std::string_view kWizardDataTooLargeText = "設定內容超過 16 KB";
inline constexpr std::string_view kWizardNotLastStepText = "完成設定前請先到最後一步";
inline constexpr std::string_view kCompanyNameText = "公司名稱需為 1 至 100 個字元，且不可含控制字元";

// The members the console may keep in the progress, each a text.
inline constexpr std::array<std::string_view, 14> WIZARD_DATA_KEYS = {
    "host_role",         "installation_mode",  "usage_scenario",     "company_name", "attendance_day_cutoff",
    "card_machine_ip",   "industry_template_id", "people_import_method", "legacy_client_path",
    "legacy_server_path", "csv_filename",      "backup_location",    "wizard_version", "import_done"};

struct WizardState {
  bool completed = false;
  std::uint8_t step = 1;
  base::json::Value data = base::json::Object{};
};

// Compact JSON with the members in the order completed, step, data.
std::string wizard_state_json(const WizardState& state);

// Exactly the three members, `completed` a boolean and `step` an integer 0 to 255, nothing after
// the object; the reader's or the shape's message otherwise.
base::Outcome<WizardState> parse_wizard_state(std::string_view text);

// The stored progress; a new database's when none is stored.
base::Outcome<WizardState> setup_wizard_state(db::Db& db);

// Checks the progress and stores it, on the caller's connection and transaction.
base::Outcome<void> save_wizard_progress(db::Db& db, const WizardState& state);

// {"attendance_day_cutoff":…,"company_name":…,"ok":true}.
base::Outcome<base::Document> setup_wizard_status(db::Db& db);

// Stores the trimmed name and the day change (through the attendance policy, its other values
// unchanged), on the caller's connection and transaction.
base::Outcome<void> save_wizard_company(db::Db& db, std::string_view name, std::string_view cutoff);

// Whether the name may be stored: 1 to 100 characters, none of them a control character.
bool company_name_acceptable(std::string_view trimmed);

// {"client_detected","client_path","server_detected","server_path"}; never fails.
base::json::Value detect_legacy_install();

}  // namespace home
