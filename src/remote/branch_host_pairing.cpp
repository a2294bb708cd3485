#include "remote/branch_host_pairing.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "platform/file_writes.h"
#include "remote/branch_host.h"

namespace remote {
namespace {

namespace json = base::json;

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kPairPath = "/branch/v1/pair";
constexpr std::string_view kUnreachableText = "連不上總公司（{}）。請確認網址正確、這台可以上網、總公司已開啟分店連線";
constexpr std::string_view kPairedText = "已和總公司配對為「{}」，正在連線";
constexpr std::string_view kDeleteFailedText = "無法刪除分店設定：";
constexpr std::string_view kActiveDevicesSql = "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL";
constexpr std::size_t kCodeChars = 8;
constexpr std::size_t kMaxPairAnswerBytes = 16384;
constexpr std::chrono::seconds kPairTimeLimit{20};

using K = base::RefusalKind;

// A pairing that cannot go ahead in the state this host is in, unless the call names another kind.
std::string without_https(std::string_view base) {
  if (base.starts_with(kHttpsPrefix)) base.remove_prefix(kHttpsPrefix.size());
  return std::string(base);
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The head office's answer to the pairing request: the state to store, or the refusal.
base::Outcome<HostState> read_pair_answer(const PairingTarget& target) {
  auto raw = cloud::cloud_post_raw(target.base, kPairPath, json::Object{{"code", target.code}}, kMaxPairAnswerBytes,
                                   kPairTimeLimit);
  if (!raw) return base::refuse(K::unavailable, fmt::format(kUnreachableText, without_https(target.base)));
  if (!raw->body_ok) return base::refuse(K::unavailable, kHeadOfficeUnreadableText);
  auto answer = json::parse(raw->body);
  if (!answer) return base::refuse(K::unavailable, kNotAHeadOfficeText);
  if (!cloud::answer_ok(*answer)) {
    const std::string error = cloud::json_str_field(*answer, "error");
    return base::refuse(K::unavailable, error.empty() ? kPairFailedText : error);
  }
  const json::Value* proto = answer->find("proto");
  if (!proto || proto->as_uint64() != std::optional<std::uint64_t>(1)) return base::refuse(K::unavailable, kIncompatibleText);
  HostState state;
  state.hq = target.base;
  state.token = cloud::json_str_field(*answer, "token");
  const json::Value* id = answer->find("branch_id");
  state.branch_id = id ? id->as_int64().value_or(0) : 0;
  state.branch_name = cloud::json_str_field(*answer, "name");
  state.paired_at = db::unix_now();
  if (state.token.size() != kBranchTokenBytes) return base::refuse(K::unavailable, kBadTokenShapeText);
  return state;
}

}  // namespace

base::Outcome<PairingTarget> parse_pairing_text(std::string_view text) {
  std::string_view rest = base::trim_space(text);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  bool https = true;
  if (rest.starts_with(kHttpsPrefix)) {
    rest.remove_prefix(kHttpsPrefix.size());
  } else if (rest.starts_with(kHttpPrefix)) {
    https = false;
    rest.remove_prefix(kHttpPrefix.size());
  }
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return base::refuse(K::invalid_input, kBadPairingText);
  const std::string host = base::ascii_lower(base::trim_space(rest.substr(0, slash)));
  if (host.empty()) return base::refuse(K::invalid_input, kBadPairingText);
  for (char c : host)
    if (c == '/' || c == '@' || base::is_space(c)) return base::refuse(K::invalid_input, kBadPairingText);
  const std::size_t colon = host.rfind(':');
  const std::string_view host_name = std::string_view(host).substr(0, colon);
  if (!https && host_name != "127.0.0.1" && host_name != "localhost") return base::refuse(K::invalid_input, kNeedHttpsText);
  std::string code;
  for (char c : rest.substr(slash + 1))
    if (is_ascii_alnum(c)) code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (code.size() != kCodeChars) return base::refuse(K::invalid_input, kBadPairingText);
  return PairingTarget{std::string(https ? kHttpsPrefix : kHttpPrefix) + host, code.substr(0, 4) + "-" + code.substr(4)};
}

base::Outcome<std::string> pair_branch_host(db::Db& db, const std::string& db_path, std::string_view text) {
  if (load_host_state(db_path)) return base::refuse(K::conflict, kAlreadyPairedText);
  if (auto cloud = cloud::load_cloud_state(db_path); cloud && cloud->branch_enabled) return base::refuse(K::conflict, kIsHeadOfficeText);
  auto devices = db.query_int(kActiveDevicesSql);
  if (devices && devices->value_or(0) >= 1) return base::refuse(K::conflict, kHasDevicesText);
  auto target = parse_pairing_text(text);
  if (!target) return std::unexpected(target.error());
  auto state = read_pair_answer(*target);
  if (!state) return std::unexpected(state.error());
  if (auto saved = save_host_state(db_path, *state); !saved) return std::unexpected(saved.error());
  link_stop_flag().store(false);
  link_wake_flag().store(true);
  return fmt::format(kPairedText, state->branch_name);
}

base::Outcome<std::string> unpair_branch_host(const std::string& db_path) {
  const std::string path = branch_host_state_path(db_path);
  // The removal is flushed with its folder: an unpairing that a power cut could take back would
  // link to the head office again after the console said it would not.
  auto removed = platform::file_writes().remove_file_durably(path);
  if (!removed && removed.error().code == ENOENT) return base::refuse(K::conflict, kNotPairedText);
  std::error_code ec;
  // Gone from the folder, lasting or not: this process no longer counts itself paired, so its link ends.
  if (removed || (!std::filesystem::exists(path, ec) && !ec)) {
    link_stop_flag().store(true);
    link_wake_flag().store(true);
    set_link_phase("off");
  }
  if (!removed) return base::refuse(K::unavailable, std::string(kDeleteFailedText) + removed.error().text);
  return std::string(kUnpairedText);
}

}  // namespace remote
