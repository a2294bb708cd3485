// The settings the punch export page starts from: the stored document; else the attendance-file
// settings that the card-machine maker's older client (701Client) keeps in the registry of this
// computer, translated; else the factory settings. Only reads: nothing is stored.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kLegacyClientKeyPath = "Software\\SOYAL\\701Client\\Settings";

struct ShownSettings {
  SavedSettings settings;
  std::string_view source;  // "saved", "701" or "default"
};

// The failure is that of reading the stored document.
base::Outcome<ShownSettings> import_701client_export_settings(db::Db& db);

}  // namespace punch_export
