#include "remote/branch_host.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "db/settings.h"
#include "platform/private_file.h"

namespace remote {
namespace {

constexpr std::string_view kStateFileName = "branch_host.json";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kConnectedPhase = "connected";
constexpr std::string_view kOffPhase = "off";

std::mutex link_mutex;
LinkStatus link;
std::atomic<bool> link_stop{false};
std::atomic<bool> link_wake{false};

const base::json::Value* text_member(const base::json::Value& doc, std::string_view name) {
  const base::json::Value* v = doc.find(name);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::filesystem::path branch_host_state_path(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  return folder / kStateFileName;
}

std::optional<HostState> load_host_state(const std::string& db_path) {
  std::ifstream in(branch_host_state_path(db_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto doc = base::json::parse(bytes.str());
  if (!doc || !doc->is_object()) return std::nullopt;
  const base::json::Value* hq = text_member(*doc, "hq");
  const base::json::Value* token = text_member(*doc, "token");
  const base::json::Value* name = text_member(*doc, "branch_name");
  const base::json::Value* id = doc->find("branch_id");
  const base::json::Value* at = doc->find("paired_at");
  if (!hq || !token || !name || !id || !at) return std::nullopt;
  const auto branch_id = id->as_int64();
  const auto paired_at = at->as_uint64();
  if (!branch_id || !paired_at || hq->text.empty() || token->text.size() != kBranchTokenBytes) return std::nullopt;
  return HostState{hq->text, token->text, *branch_id, name->text, *paired_at};
}

base::Outcome<void> save_host_state(const std::string& db_path, const HostState& state) {
  const std::filesystem::path target = branch_host_state_path(db_path);
  std::filesystem::path temp = target;
  temp.replace_extension("json.tmp");
  const std::string text = base::json::dump_pretty(base::json::ordered({{"hq", state.hq},
                                                                        {"token", state.token},
                                                                        {"branch_id", state.branch_id},
                                                                        {"branch_name", state.branch_name},
                                                                        {"paired_at", state.paired_at}}));
  auto written = platform::replace_private_file(target.string(), temp.string(), text);
  if (!written)
    return base::refuse(base::RefusalKind::unavailable, std::string(kStateWriteFailedText) + written.error().message);
  return {};
}

std::atomic<bool>& link_stop_flag() { return link_stop; }
std::atomic<bool>& link_wake_flag() { return link_wake; }

void set_link_phase(std::string_view phase) { set_link_phase_detail(phase, {}); }

void set_link_rtt(double rtt_ms) {
  std::lock_guard lock(link_mutex);
  link.rtt_ms = rtt_ms;
}

LinkStatus link_status() {
  std::lock_guard lock(link_mutex);
  return link;
}

void set_link_phase_detail(std::string_view phase, std::string_view detail) {
  std::lock_guard lock(link_mutex);
  if (link.phase != phase) {
    link.since = db::unix_now();
    if (phase != kConnectedPhase) link.rtt_ms.reset();
  }
  link.phase = std::string(phase);
  link.detail = std::string(detail);
}

base::Document branch_host_status(const std::string& db_path) {
  const std::optional<HostState> state = load_host_state(db_path);
  const LinkStatus now = link_status();
  std::string hq = state ? state->hq : std::string();
  if (hq.starts_with(kHttpsPrefix)) hq.erase(0, kHttpsPrefix.size());
  base::json::Value rtt;
  if (now.rtt_ms) rtt = base::json::Value(std::round(*now.rtt_ms * 10.0) / 10.0);
  return base::answer_with_ok(true, base::json::Object{{"branch_name", state ? state->branch_name : std::string()},
                                                       {"detail", now.detail},
                                                       {"heartbeat_secs", kBranchHeartbeatSecs},
                                                       {"hq", hq},
                                                       {"paired", state.has_value()},
                                                       {"paired_at", state ? state->paired_at : std::uint64_t{0}},
                                                       {"phase", state ? now.phase : std::string(kOffPhase)},
                                                       {"rtt_ms", rtt},
                                                       {"since", now.since}});
}

}  // namespace remote
