// The JSON form of the punch export settings, read strictly and written back. A record is an
// object of its members or an array of them in member order; a missing member takes the
// record's default; an unknown member is refused (skipped inside `shift`); null is refused
// everywhere; numbers must be plain unsigned integers that fit; an enumeration is its spelling
// or an object holding only that spelling with null. Value limits are the validation's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"
#include "punch_export/export_settings.h"

namespace punch_export {

// One whole document with nothing but white space around it. A refusal names the problem and
// where it is (line and column).
base::Outcome<SavedSettings> read_saved_settings(std::string_view text);
base::Outcome<ExportSettings> read_export_settings(std::string_view text);

base::Outcome<ExportSettings> read_export_settings_value(const base::json::Value& v);

// The 28 members as an object (members in name order), enumerations as their spellings.
base::json::Value export_settings_to_json(const ExportSettings& s);

// The document as it is stored: compact, every member present, members in record order.
std::string write_saved_settings(const SavedSettings& s);

}  // namespace punch_export
