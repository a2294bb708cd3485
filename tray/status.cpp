/*
 * Turns the body of a status answer into a Status, or into none as soon as one member breaks the
 * rules. The body is parsed twice: first with a callback that looks for repeated names, then into
 * the value that the member readers pick apart. No partly filled Status ever leaves the reader.
 */
#include "status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace tray {
namespace {

using Json = nlohmann::json;

// Refuses a member named twice in one object (the library would keep the last one).
bool has_duplicate_member(std::string_view body) {
  // One set of names per open object, innermost last. {"a":{"x":1},"b":{"x":2}} passes because
  // each x lands in its own set; {"a":1,"a":2} is caught at the second a.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, malformed text yields a discarded value, which is refused together with
  // duplicates.
  auto value = Json::parse(body, check, false);
  return value.is_discarded() || duplicate;
}

std::optional<std::string> text_member(const Json& object, const char* name, bool required) {
  auto it = object.find(name);
  // An optional member that is absent reads as empty text, so callers cannot tell it from "". One
  // that is present with another type, null included, still fails.
  if (it == object.end()) return required ? std::nullopt : std::optional<std::string>(std::string());
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Integers only: a fraction, an exponent or a value above the signed 64-bit range is refused.
std::optional<std::int64_t> count_member(const Json& object, const char* name, std::optional<std::int64_t> missing) {
  auto it = object.find(name);
  if (it == object.end()) return missing;
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too. So -3 is taken here, while 5 goes through the range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

std::string address_text(const ServiceAddress& address) { return fmt::format("127.0.0.1:{}", address.port); }

std::optional<Status> read_status(std::string_view body) {
  if (has_duplicate_member(body)) return std::nullopt;
  auto value = Json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  Status status;
  auto version = text_member(value, "version", true);
  auto update = text_member(value, "update", false);
  auto hw_code = text_member(value, "hw_code", false);
  if (!version || !update || !hw_code) return std::nullopt;
  status.version = *version;
  status.update = *update;
  status.hw_code = *hw_code;

  auto counts = value.find("counts");
  if (counts == value.end() || !counts->is_object()) return std::nullopt;
  auto online = count_member(*counts, "online", std::nullopt);
  auto offline = count_member(*counts, "offline", std::nullopt);
  auto todos = count_member(*counts, "todos", std::nullopt);
  auto paused = count_member(*counts, "paused", std::nullopt);
  // The only count that may be absent; it then reads as 0.
  auto held = count_member(*counts, "held", 0);
  if (!online || !offline || !todos || !paused || !held) return std::nullopt;
  status.counts = {*online, *offline, *todos, *paused, *held};

  if (auto share = value.find("share"); share != value.end()) {
    if (!share->is_object()) return std::nullopt;
    auto url = text_member(*share, "url", false);
    auto reason = text_member(*share, "reason", false);
    if (!url || !reason) return std::nullopt;
    status.share = {*url, *reason};
  }
  return status;
}

}  // namespace tray
