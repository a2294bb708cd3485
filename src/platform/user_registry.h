// Read-only view of the per-user registry hives where other programs keep their settings:
// HKEY_CURRENT_USER (the account this program runs as) and the loaded profiles under
// HKEY_USERS. A host without a registry reads a JSON fixture named by
// $ORVI_ACCESS_USER_REGISTRY_FILE, and nothing without one:
//   {"HKEY_CURRENT_USER": {"Software\\Vendor\\Key": {"Name": 3, "Other": "text"}},
//    "HKEY_USERS": {"S-1-5-21-1\\Software\\Vendor\\Key": {...}}}
// A number there is a DWORD, a string a REG_SZ, anything else a value of another type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::user_registry {

enum class Hive { current_user, users };

// The name of subkey `index` directly below the hive, in the registry's own order; none past the
// last one, or when the name with its terminator needs more than `max_units` UTF-16 units.
std::optional<std::string> subkey_name(Hive hive, std::uint32_t index, std::size_t max_units);

// One value of a key as text: a DWORD as its unsigned decimal digits, a string without its
// trailing NULs. None when the key or value is missing, the value has another type, or the
// string with its terminator needs more than `max_bytes` bytes of UTF-16.
std::optional<std::string> read_value_text(Hive hive, std::string_view key_path, std::string_view value_name,
                                           std::size_t max_bytes);

// The same restricted to string values: a DWORD, like any other type, gives none.
std::optional<std::string> read_string_text(Hive hive, std::string_view key_path, std::string_view value_name,
                                            std::size_t max_bytes);

// Tests: read this fixture text instead of the file; none goes back to the file.
void use_fixture_for_tests(std::optional<std::string> fixture_json);

}  // namespace platform::user_registry
