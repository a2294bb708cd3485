// Stand-in for the machine registry: typed values (text and 32-bit numbers) under one product
// key, kept in a JSON file that is replaced atomically on every write. The tray companion reads
// the same file. Location: $ORVI_ACCESS_REGISTRY_FILE, else /var/lib/orvi-access/registry.json
// for root, else ~/.local/state/orvi-access/registry.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {

// Product key values ("Port", "StartError", ...). Writers return false on failure; most callers
// ignore it, as the registry is advisory.
bool set_text(std::string_view name, std::string_view value);
bool set_dword(std::string_view name, std::uint32_t value);
std::optional<std::string> get_text(std::string_view name);
std::optional<std::uint32_t> get_dword(std::string_view name);

// Text values of another machine key (the installer's uninstall entry), kept beside the product
// key's values in the same file.
bool set_key_text(std::string_view key, std::string_view name, std::string_view value);
std::optional<std::string> get_key_text(std::string_view key, std::string_view name);

// The file in use now.
std::string store_path();

// Tests: keep values in memory only (true) or go back to the file (false); clears the memory.
void use_memory_for_tests(bool on);

}  // namespace platform::registry
