#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/json.h"
#include "platform/user_registry.h"

namespace platform::user_registry {
namespace {

using Doc = base::json::Value;

constexpr const char* kFixtureVariable = "ORVI_ACCESS_USER_REGISTRY_FILE";
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kUsers = "HKEY_USERS";

std::mutex fixture_mutex;
std::optional<std::string> test_fixture;

Doc load_fixture() {
  std::optional<std::string> given;
  {
    std::lock_guard lock(fixture_mutex);
    given = test_fixture;
  }
  std::string text = given.value_or("");
  if (!given) {
    const char* path = getenv(kFixtureVariable);
    if (!path || !*path) return base::json::ordered({});
    std::ifstream in(path);
    if (!in) return base::json::ordered({});
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  // The order written is kept: profiles are listed in it.
  auto doc = base::json::parse_ordered(text);
  return doc && doc->is_object() ? std::move(*doc) : base::json::ordered({});
}

// Registry names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const Doc* member(const Doc& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (const auto& [key, value] : object.members)
    if (same_name(key, name)) return &value;
  return nullptr;
}

std::string_view hive_name(Hive hive) { return hive == Hive::current_user ? kCurrentUser : kUsers; }

// UTF-16 units of a UTF-8 text: two for a character beyond the basic plane.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::optional<std::string> subkey_name(Hive hive, std::uint32_t index, std::size_t max_units) {
  const Doc doc = load_fixture();
  const Doc* keys = member(doc, hive_name(hive));
  if (!keys || !keys->is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& listed : keys->members) {
    const std::string& path = listed.first;
    const std::string first = path.substr(0, path.find('\\'));
    if (first.empty()) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || same_name(n, first);
    if (!seen) names.push_back(first);
  }
  if (index >= names.size() || utf16_units(names[index]) + 1 > max_units) return std::nullopt;
  return names[index];
}

std::optional<std::string> read_value_text(Hive hive, std::string_view key_path, std::string_view value_name,
                                           std::size_t max_bytes) {
  const Doc doc = load_fixture();
  const Doc* keys = member(doc, hive_name(hive));
  const Doc* key = keys ? member(*keys, key_path) : nullptr;
  const Doc* value = key ? member(*key, value_name) : nullptr;
  if (!value) return std::nullopt;
  if (const auto n = value->as_uint64(); n && *n <= 0xFFFFFFFFu) return std::to_string(*n);
  if (!value->is_string()) return std::nullopt;
  std::string text = value->text;
  if ((utf16_units(text) + 1) * 2 > max_bytes) return std::nullopt;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<std::string> read_string_text(Hive hive, std::string_view key_path, std::string_view value_name,
                                            std::size_t max_bytes) {
  const Doc doc = load_fixture();
  const Doc* keys = member(doc, hive_name(hive));
  const Doc* key = keys ? member(*keys, key_path) : nullptr;
  const Doc* value = key ? member(*key, value_name) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return read_value_text(hive, key_path, value_name, max_bytes);
}

void use_fixture_for_tests(std::optional<std::string> fixture_json) {
  std::lock_guard lock(fixture_mutex);
  test_fixture = std::move(fixture_json);
}

}  // namespace platform::user_registry
