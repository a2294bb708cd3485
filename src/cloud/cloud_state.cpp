/*
 * Converts the cloud state between its JSON file and the State structure. One table, kFields,
 * drives both directions: reading looks up each name and stores it through a member pointer, and
 * writing walks the same table in order. Reading is all or nothing, so one bad member makes the
 * whole state count as absent. Loading and saving do not take cloud_state_lock themselves; a
 * caller that loads, changes and saves must hold it across all three steps, or another writer's
 * change can be lost.
 */
#include "cloud/cloud_state.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <variant>

#include "platform/private_file.h"

namespace cloud {
namespace {

namespace json = base::json;

using Member = std::variant<std::string State::*, bool State::*, std::uint16_t State::*, std::uint32_t State::*,
                            std::uint64_t State::*, json::Value State::*, RemoteLoginPolicy State::*>;

// Ties a JSON name to a member of State. The alternative held by the variant also fixes which JSON
// type is accepted. A new member of State is neither saved nor loaded until it has an entry in the
// table.
struct Field {
  std::string_view name;
  Member member;
  bool required = false;
};

// The file's members, in the order they are written.
const std::array<Field, 33> kFields = {{
    {"site_id", &State::site_id, true},
    {"secret", &State::secret, true},
    {"email", &State::email},
    {"heartbeat_hours", &State::heartbeat_hours},
    {"remote_login", &State::remote_login},
    {"last_ok", &State::last_ok},
    {"last_try", &State::last_try},
    {"last_error", &State::last_error},
    {"remote_enabled", &State::remote_enabled},
    {"remote_port", &State::remote_port},
    {"remote_bound", &State::remote_bound},
    {"branch_enabled", &State::branch_enabled},
    {"remote_host", &State::remote_host},
    {"remote_custom", &State::remote_custom},
    {"tunnel_ready", &State::tunnel_ready},
    {"tunnel_port", &State::tunnel_port},
    {"tunnel_token", &State::tunnel_token},
    {"connector_manifest", &State::connector_manifest},
    {"connector_sig", &State::connector_sig},
    {"backup_enabled", &State::backup_enabled},
    {"backup_consent_at", &State::backup_consent_at},
    {"backup_consent_by", &State::backup_consent_by},
    {"backup_keep", &State::backup_keep},
    {"backup_day", &State::backup_day},
    {"backup_ok_at", &State::backup_ok_at},
    {"backup_size", &State::backup_size},
    {"backup_try_at", &State::backup_try_at},
    {"backup_error", &State::backup_error},
    {"backup_fails", &State::backup_fails},
    {"backup_purge", &State::backup_purge},
    {"backup_max_mb", &State::backup_max_mb},
    {"notify", &State::notify},
    {"brand", &State::brand},
}};

using PolicyMember = std::uint32_t RemoteLoginPolicy::*;
struct PolicyField {
  std::string_view name;
  PolicyMember member;
};
// The order is part of the format, because a policy sent as an array is matched by position.
// Moving an entry would change the meaning of such arrays.
const std::array<PolicyField, 5> kPolicyFields = {{
    {"code_minutes", &RemoteLoginPolicy::code_minutes},
    {"code_attempts", &RemoteLoginPolicy::code_attempts},
    {"remember_days", &RemoteLoginPolicy::remember_days},
    {"login_fail_limit", &RemoteLoginPolicy::login_fail_limit},
    {"login_lock_minutes", &RemoteLoginPolicy::login_lock_minutes},
}};

// Refuses a number too large for T instead of wrapping it: 70000 for a 16-bit member gives none,
// where a plain cast would give 4464.
template <class T>
std::optional<T> whole(const json::Value& v) {
  auto n = v.as_uint64();
  if (!n || *n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*n);
}

}  // namespace

// Accepts an array by position or an object by name. [10, 5] sets code_minutes to 10 and
// code_attempts to 5 and leaves the other three at their defaults. One unusable number refuses the
// whole policy.
std::optional<RemoteLoginPolicy> parse_remote_login_policy(const json::Value& v) {
  RemoteLoginPolicy policy;
  if (v.kind == json::Value::Kind::Array) {
    // A shorter array is fine, but a longer one has no entry to go to, and the index below would
    // run past the table.
    if (v.array.size() > kPolicyFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < v.array.size(); ++i) {
      auto n = whole<std::uint32_t>(v.array[i]);
      if (!n) return std::nullopt;
      policy.*kPolicyFields[i].member = *n;
    }
    return policy;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& f : kPolicyFields) {
    const json::Value* item = v.find(f.name);
    // An absent name keeps its default, and names outside the table are ignored.
    if (!item) continue;
    auto n = whole<std::uint32_t>(*item);
    if (!n) return std::nullopt;
    policy.*f.member = *n;
  }
  return policy;
}

namespace {

// Stores one member's value; false when it has the wrong type or lies out of range.
bool read_member(State& state, const Member& member, const json::Value& v) {
  // The visitor is compiled once for each member type in the variant, and the type behind the
  // pointer picks the branch. A type added to Member needs a branch here unless the number case at
  // the end suits it.
  return std::visit(
      [&](auto ptr) -> bool {
        using T = std::remove_cvref_t<decltype(state.*ptr)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return false;
          state.*ptr = v.text;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (v.kind != json::Value::Kind::Bool) return false;
          state.*ptr = v.boolean;
        } else if constexpr (std::is_same_v<T, json::Value>) {
          // Kept as it came, whatever its kind, so code that uses it must cope with any JSON
          // value.
          state.*ptr = v;
        } else if constexpr (std::is_same_v<T, RemoteLoginPolicy>) {
          auto policy = parse_remote_login_policy(v);
          if (!policy) return false;
          state.*ptr = *policy;
        } else {
          // What remains are the unsigned integers of 16, 32 and 64 bits, each checked against its
          // own range.
          auto n = whole<T>(v);
          if (!n) return false;
          state.*ptr = *n;
        }
        return true;
      },
      member);
}

// Writes the policy in its object form, which parse_remote_login_policy reads back by name.
json::Value policy_value(const RemoteLoginPolicy& policy) {
  json::Members members;
  for (const auto& f : kPolicyFields) members.emplace_back(std::string(f.name), policy.*f.member);
  return json::ordered(std::move(members));
}

// The reverse of read_member. The policy needs a conversion of its own; the other types go
// straight into a JSON value.
json::Value member_value(const State& state, const Member& member) {
  return std::visit(
      [&](auto ptr) -> json::Value {
        using T = std::remove_cvref_t<decltype(state.*ptr)>;
        if constexpr (std::is_same_v<T, RemoteLoginPolicy>) {
          return policy_value(state.*ptr);
        } else {
          return json::Value(state.*ptr);
        }
      },
      member);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // In blocks: a byte at a time costs much more, and the state is read at every save.
  std::string text;
  // The last read usually comes up short and fails, yet its bytes still count. A file of 20000
  // bytes gives 16384, then 3616 through the gcount test, and the next read gives 0 and ends the
  // loop.
  char block[16384];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::string cloud_state_path(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  // A bare file name has no parent folder, so the state then lies in the current directory.
  if (folder.empty()) folder = ".";
  return (folder / kCloudStateFile).string();
}

std::optional<State> parse_cloud_state(std::string_view text) {
  // The reader refuses a member twice, text after the object, a byte-order mark and any
  // malformed UTF-8.
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  State state;
  for (const auto& f : kFields) {
    const json::Value* v = doc->find(f.name);
    if (!v) {
      // A missing optional member keeps the default from State, so a file without newer members
      // still loads. Members not in the table are skipped, and the next save drops them.
      if (f.required) return std::nullopt;
      continue;
    }
    if (!read_member(state, f.member, *v)) return std::nullopt;
  }
  // Present but empty is treated like missing: a returned state has both halves of the site token.
  if (state.site_id.empty() || state.secret.empty()) return std::nullopt;
  return state;
}

// Writes each member of the table, defaults included, so the text always has the same members in
// the same order.
std::string cloud_state_text(const State& state) {
  json::Members members;
  members.reserve(kFields.size());
  for (const auto& f : kFields) members.emplace_back(std::string(f.name), member_value(state, f.member));
  return json::dump_pretty(json::ordered(std::move(members)));
}

// A missing file, a read error and malformed content all come back as none; callers cannot tell
// them apart.
std::optional<State> load_cloud_state(const std::string& db_path) {
  auto text = read_file(cloud_state_path(db_path));
  if (!text) return std::nullopt;
  return parse_cloud_state(*text);
}

base::Outcome<void> save_cloud_state(const std::string& db_path, const State& state) {
  const std::string path = cloud_state_path(db_path);
  // The name is the same for each save and lies beside the target, so two saves at once would
  // share it. This is one more reason to hold the lock.
  const std::string temp = path + ".tmp";
  if (auto w = platform::replace_private_file(path, temp, cloud_state_text(state)); !w)
    return base::refuse(base::RefusalKind::unavailable, std::string(kCloudStateWriteFailed) + w.error().message);
  return {};
}

// One mutex for the whole process, created on first use. It is not recursive, so a thread that
// already holds it must not lock it again.
std::mutex& cloud_state_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace cloud
