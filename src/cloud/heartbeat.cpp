#include "cloud/heartbeat.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "auth/sessions.h"
#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/site_identity.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/file_writes.h"
#include "cloud/remote_access.h"
#include "base/utf8.h"

namespace cloud {
namespace {

namespace json = base::json;

constexpr std::string_view kCountDevices = "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL";
constexpr std::string_view kBrandImagePrefix = "brand-";
constexpr std::string_view kBrandImageSuffix = ".img";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kMaxHostChars = 253;

const json::Value* at_pointer(const json::Value& root, std::string_view first, std::string_view second) {
  const json::Value* outer = root.find(first);
  return outer ? outer->find(second) : nullptr;
}

std::string trimmed_prefix(const json::Value& v, std::string_view name, std::size_t chars) {
  return std::string(base::utf8_prefix(base::trim_space(json_str_field(v, name)), chars));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string digest_or_empty(const json::Value& v, std::string_view name) {
  std::string text = json_str_field(v, name);
  if (text.size() != 64) return {};
  for (char c : text)
    if (!is_hex_digit(c)) return {};
  return base::ascii_lower(text);
}

json::Value cleaned_brand(const json::Value& v) {
  return json::Object{
      {"email", trimmed_prefix(v, "email", 120)}, {"line", trimmed_prefix(v, "line", 200)},
      {"line_qr", digest_or_empty(v, kLineQrKind)}, {"logo", digest_or_empty(v, kLogoKind)},
      {"name", trimmed_prefix(v, "name", 60)},     {"phone", trimmed_prefix(v, "phone", 30)},
  };
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

json::Value cleaned_custom(const json::Value& v) {
  if (!v.is_object()) return json::Value();
  const std::string host = base::ascii_lower(json_str_field(v, "host"));
  if (host.empty() || host.size() > kMaxHostChars) return json::Value();
  for (char c : host)
    if (!is_host_char(c)) return json::Value();
  const json::Value* active = v.find("active");
  return json::Object{
      {"active", active && active->kind == json::Value::Kind::Bool && active->boolean},
      {"error", json_str_field_max(v, "error", 300)},
      {"host", host},
      {"ssl_status", json_str_field_max(v, "ssl_status", 40)},
      {"status", json_str_field_max(v, "status", 40)},
      {"target", json_str_field_max(v, "target", kMaxHostChars)},
  };
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void record_failure(const std::string& db_path, State& state, const std::string& text) {
  state.last_try = db::unix_now();
  state.last_error = text;
  (void)save_cloud_state(db_path, state);  // the failure is what the caller reports either way
}

}  // namespace

void apply_heartbeat(State& state, const json::Value& answer, std::uint64_t now) {
  if (const json::Value* hours = at_pointer(answer, "params", "heartbeat_hours")) {
    if (auto n = hours->as_uint64()) state.heartbeat_hours = *n == 0 ? 1 : std::min(*n, kMaxHeartbeatHours);
  }
  if (const json::Value* policy = at_pointer(answer, "params", "remote_login")) {
    if (auto parsed = parse_remote_login_policy(*policy)) state.remote_login = *parsed;
  }
  if (const json::Value* notify = at_pointer(answer, "params", "notify"); notify && notify->is_object())
    state.notify = *notify;
  if (const json::Value* brand = at_pointer(answer, "params", "brand"); brand && brand->is_object())
    state.brand = cleaned_brand(*brand);
  if (const json::Value* host = at_pointer(answer, "remote", "host"); host && host->is_string())
    state.remote_host = base::ascii_lower(host->text);
  const json::Value* custom = at_pointer(answer, "remote", "custom");
  if (!custom) custom = answer.find("custom");
  if (custom) state.remote_custom = cleaned_custom(*custom);
  state.last_ok = now;
  state.last_try = now;
  state.last_error.clear();
}

base::Outcome<std::string> cloud_post_and_apply(const std::string& db_path, std::string_view base_url,
                                                std::string_view path, const json::Value& body,
                                                CloudFailures failures) {
  std::lock_guard hold(cloud_state_lock());
  auto state = load_cloud_state(db_path);
  if (!state) return base::refuse(base::RefusalKind::conflict, kNotRegisteredText);
  const bool recorded = failures == CloudFailures::recorded;
  auto answer = cloud_post(base_url, path, &*state, body);
  if (!answer) {
    if (recorded) record_failure(db_path, *state, answer.error().text);
    return std::unexpected(answer.error());
  }
  if (answer_ok(*answer)) {
    apply_heartbeat(*state, *answer, db::unix_now());
    if (auto saved = save_cloud_state(db_path, *state); !saved) return std::unexpected(saved.error());
    return json_msg_or(*answer, kAppliedFallbackText);
  }
  std::string refused = json_msg_or(*answer, kCloudRefusedText);
  if (recorded) record_failure(db_path, *state, refused);
  return base::refuse(base::RefusalKind::unavailable, refused);
}

base::Outcome<std::string> send_heartbeat(const std::string& db_path, const db::Connect& connect) {
  const std::string base_url = cloud_base_url();
  std::int64_t devices = 0;
  if (auto db = connect()) {
    if (auto n = db->query_int(kCountDevices); n && *n) devices = **n;
  }
  const CompanyInfo company = local_company_info(connect);
  const RemoteStatus status = remote_status_snapshot();
  bool support = false;
  if (auto db = connect()) {
    if (auto on = auth::support_enabled(*db)) support = *on;
  }
  const json::Value body = json::Object{
      {"devices", devices},
      {"local_name", company.display_name},
      {"remote_enabled", status.phase == kPhaseConnecting || status.phase == kPhaseConnected},
      {"scenario", company.scenario},
      {"support_enabled", support},
      {"version", ORVI_VERSION},
  };
  if (auto applied = cloud_post_and_apply(db_path, base_url, kHeartbeatPath, body, CloudFailures::recorded); !applied)
    return std::unexpected(applied.error());
  if (auto fresh = load_cloud_state(db_path)) refresh_brand_images(db_path, *fresh);
  return std::string(kSyncedText);
}

std::optional<std::string_view> brand_image_type(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (b.size() > 8 && starts("\x89PNG")) return "image/png";
  if (b.size() >= 4 && starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() > 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string brand_image_path(const std::string& db_path, std::string_view kind) {
  const std::filesystem::path folder = std::filesystem::path(cloud_state_path(db_path)).parent_path();
  const std::string name = std::string(kBrandImagePrefix) + std::string(kind) + std::string(kBrandImageSuffix);
  return (folder / name).string();
}

void refresh_brand_images(const std::string& db_path, const State& state) {
  const std::string base_url = cloud_base_url();
  for (std::string_view kind : {kLogoKind, kLineQrKind}) {
    const std::string expected = json_str_field(state.brand, kind);
    const std::string path = brand_image_path(db_path, kind);
    auto& files = platform::file_writes();
    if (expected.empty()) {
      (void)files.remove_file(path);
      continue;
    }
    if (auto bytes = read_whole_file(path); bytes && crypto::sha256_hex(*bytes) == expected) continue;
    auto got = cloud_get(base_url, std::string(kBrandImagePath) + std::string(kind), &state, kMaxBrandImageBytes,
                         kCloudTimeLimit);
    if (!got || got->status != 200 || !got->body_ok) continue;
    if (crypto::sha256_hex(got->body) != expected || !brand_image_type(got->body)) continue;
    const std::string temp = path + std::string(kTempSuffix);
    (void)files.remove_file(temp);
    if (!files.write_new_file(temp, got->body)) continue;
    (void)files.replace_file(temp, path);
  }
}

}  // namespace cloud
