#include "platform/registry_store.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json.h"
#include "platform/file_writes.h"

namespace platform::registry {
namespace {

using base::json::Object;
using base::json::Value;

std::mutex store_mutex;
bool memory_only = false;
Value memory = Object{};

Value load_locked() {
  if (memory_only) return memory;
  std::ifstream in(store_path());
  if (!in) return Object{};
  std::stringstream all;
  all << in.rdbuf();
  auto j = base::json::parse(all.str());
  return j && j->is_object() ? std::move(*j) : Value(Object{});
}

bool save_locked(const Value& j) {
  if (memory_only) {
    memory = j;
    return true;
  }
  std::filesystem::path target(store_path());
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  return replace_file_contents(target.string(), base::json::dump_pretty(j));
}

bool set_value(std::string_view name, const char* type, Value value) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  j.object[std::string(name)] = Object{{"type", type}, {"value", std::move(value)}};
  return save_locked(j);
}

// The value of a named entry of `type` in `entries`, or none.
const Value* typed_value(const Value& entries, std::string_view name, std::string_view type) {
  const Value* entry = entries.find(name);
  if (!entry || !entry->is_object() || base::json_text_member(*entry, "type") != type) return nullptr;
  return entry->find("value");
}

}  // namespace

std::string store_path() {
  if (const char* p = getenv("ORVI_ACCESS_REGISTRY_FILE"); p && *p) return p;
  if (geteuid() == 0) return "/var/lib/orvi-access/registry.json";
  const char* home = getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/state/orvi-access/registry.json";
}

bool set_text(std::string_view name, std::string_view value) { return set_value(name, "REG_SZ", value); }
bool set_dword(std::string_view name, std::uint32_t value) { return set_value(name, "REG_DWORD", value); }

std::optional<std::string> get_text(std::string_view name) {
  std::lock_guard lock(store_mutex);
  const Value j = load_locked();
  const Value* v = typed_value(j, name, "REG_SZ");
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

std::optional<std::uint32_t> get_dword(std::string_view name) {
  std::lock_guard lock(store_mutex);
  const Value j = load_locked();
  const Value* v = typed_value(j, name, "REG_DWORD");
  const auto n = v ? v->as_uint64() : std::nullopt;
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

namespace {
constexpr const char* kOtherKeys = "other_keys";
}  // namespace

bool set_key_text(std::string_view key, std::string_view name, std::string_view value) {
  std::lock_guard lock(store_mutex);
  auto j = load_locked();
  Value& keys = j.object[kOtherKeys];
  if (!keys.is_object()) keys = Object{};
  Value& entries = keys.object[std::string(key)];
  if (!entries.is_object()) entries = Object{};
  entries.object[std::string(name)] = Object{{"type", "REG_SZ"}, {"value", value}};
  return save_locked(j);
}

std::optional<std::string> get_key_text(std::string_view key, std::string_view name) {
  std::lock_guard lock(store_mutex);
  const Value j = load_locked();
  const Value* keys = j.find(kOtherKeys);
  const Value* entries = keys ? keys->find(key) : nullptr;
  const Value* v = entries ? typed_value(*entries, name, "REG_SZ") : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

void use_memory_for_tests(bool on) {
  std::lock_guard lock(store_mutex);
  memory_only = on;
  memory = Object{};
}

}  // namespace platform::registry
