#include "platform/registry_store.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/file_writes.h"

namespace platform::registry {
namespace {

std::mutex store_mutex;
bool memory_only = false;
nlohmann::json memory = nlohmann::json::object();

nlohmann::json load_locked() {
  if (memory_only) return memory;
  std::ifstream in(store_path());
  if (!in) return nlohmann::json::object();
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool save_locked(const nlohmann::json& j) {
  if (memory_only) {
    memory = j;
    return true;
  }
  std::filesystem::path target(store_path());
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  return replace_file_contents(target.string(), j.dump(2));
}

template <class T>
bool set_value(std::string_view name, const char* type, T value) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  j[std::string(name)] = {{"type", type}, {"value", value}};
  return save_locked(j);
}

}  // namespace

std::string store_path() {
  if (const char* p = getenv("ORVI_ACCESS_REGISTRY_FILE"); p && *p) return p;
  if (geteuid() == 0) return "/var/lib/orvi-access/registry.json";
  const char* home = getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/state/orvi-access/registry.json";
}

bool set_text(std::string_view name, std::string_view value) { return set_value(name, "REG_SZ", std::string(value)); }
bool set_dword(std::string_view name, std::uint32_t value) { return set_value(name, "REG_DWORD", value); }

std::optional<std::string> get_text(std::string_view name) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  auto it = j.find(std::string(name));
  if (it == j.end() || !it->is_object() || it->value("type", "") != "REG_SZ" || !(*it)["value"].is_string())
    return std::nullopt;
  return (*it)["value"].get<std::string>();
}

std::optional<std::uint32_t> get_dword(std::string_view name) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  auto it = j.find(std::string(name));
  if (it == j.end() || !it->is_object() || it->value("type", "") != "REG_DWORD" ||
      !(*it)["value"].is_number_unsigned())
    return std::nullopt;
  return (*it)["value"].get<std::uint32_t>();
}

namespace {
constexpr const char* kOtherKeys = "other_keys";
}  // namespace

bool set_key_text(std::string_view key, std::string_view name, std::string_view value) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  if (!j.contains(kOtherKeys) || !j[kOtherKeys].is_object()) j[kOtherKeys] = nlohmann::json::object();
  j[kOtherKeys][std::string(key)][std::string(name)] = {{"type", "REG_SZ"}, {"value", std::string(value)}};
  return save_locked(j);
}

std::optional<std::string> get_key_text(std::string_view key, std::string_view name) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  auto keys = j.find(kOtherKeys);
  if (keys == j.end() || !keys->is_object()) return std::nullopt;
  auto k = keys->find(std::string(key));
  if (k == keys->end() || !k->is_object()) return std::nullopt;
  auto it = k->find(std::string(name));
  if (it == k->end() || !it->is_object() || it->value("type", "") != "REG_SZ" || !(*it)["value"].is_string())
    return std::nullopt;
  return (*it)["value"].get<std::string>();
}

void use_memory_for_tests(bool on) {
  std::lock_guard lock(store_mutex);
  memory_only = on;
  memory = nlohmann::json::object();
}

}  // namespace platform::registry
