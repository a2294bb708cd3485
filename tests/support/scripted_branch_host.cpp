#include "support/scripted_branch_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <variant>

#include "branch/link_messages.h"
#include "protocol/transport.h"
#include "xlsx/base64.h"

namespace testing_support {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

std::uint32_t fresh_mask() {
  static std::mutex m;
  static std::mt19937 gen(std::random_device{}());
  std::lock_guard lock(m);
  return static_cast<std::uint32_t>(gen());
}

std::string end_name(protocol::TransportReply::End end) {
  switch (end) {
    case protocol::TransportReply::End::Done: return "done";
    case protocol::TransportReply::End::Eof: return "eof";
    case protocol::TransportReply::End::Timeout: return "timeout";
    case protocol::TransportReply::End::Overflow: return "overflow";
    case protocol::TransportReply::End::Failed: return "failed";
  }
  return "failed";
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

HttpReply send_pair_body(std::uint16_t port, const std::string& host, const std::string& body,
                         const std::string& extra_headers, const std::string& target) {
  return http_exchange("127.0.0.1", port,
                       "POST " + target + " HTTP/1.1\r\nHost: " + host +
                           "\r\nContent-Type: application/json\r\n" + extra_headers + "\r\n" + body);
}

HttpReply pair_branch_host(std::uint16_t port, const std::string& host, const std::string& code) {
  const std::string body = json::dump(json::Object{{"code", code}});
  return send_pair_body(port, host, body, "Content-Length: " + std::to_string(body.size()) + "\r\n");
}

ScriptedBranchHost::~ScriptedBranchHost() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

bool ScriptedBranchHost::open_link(std::uint16_t port, const std::string& host, const std::string& token,
                                   const std::string& extra_headers, bool upgrade) {
  fd_ = connect_tcp("127.0.0.1", port);
  if (fd_ < 0) return false;
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  std::string request = "GET /branch/v1/link HTTP/1.1\r\nHost: " + host + "\r\n";
  if (upgrade) request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " + token +
             "\r\nUser-Agent: orvi-access-branch/" + kBranchHostVersion + "\r\n" + extra_headers + "\r\n";
  if (!send_bytes(fd_, request)) return false;
  // Read the head only: frames may follow it at once.
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(fd_, &c, 1, 0);
    if (n <= 0) break;
    got.push_back(c);
  }
  if (got.find(" 101 ") == std::string::npos) got += read_until_close(fd_, 30s);
  handshake_ = parse_reply(got);
  return handshake_.status_line == "HTTP/1.1 101 Switching Protocols" &&
         handshake_.headers["sec-websocket-accept"] == branch::websocket_accept_key(key);
}

bool ScriptedBranchHost::send_frame(std::uint8_t opcode, const std::string& payload) {
  std::lock_guard lock(write_m_);
  return send_bytes(fd_, branch::encode_websocket_frame(opcode, payload, fresh_mask()));
}

bool ScriptedBranchHost::send_hello(std::int64_t proto, const std::string& app) {
  return send_frame(branch::kOpText, json::dump(json::Object{{"t", "hello"}, {"proto", proto}, {"app", app}}));
}

std::optional<branch::Frame> ScriptedBranchHost::next_frame(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto taken = branch::read_websocket_frame(buffer_, branch::FrameFrom::server, partial_);
    if (!taken) return std::nullopt;
    if (auto* f = std::get_if<branch::Frame>(&*taken)) return std::move(*f);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
    char chunk[8192];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      peer_closed_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ScriptedBranchHost::closed_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

std::optional<json::Value> ScriptedBranchHost::accept_welcome() {
  auto f = next_frame();
  if (!f || f->opcode != branch::kOpText) return std::nullopt;
  auto v = branch::read_message(f->payload);
  if (branch::text_member(v, "t") != "welcome") return std::nullopt;
  return v;
}

void ScriptedBranchHost::serve(BranchHostFaults faults) {
  thread_ = std::thread([this, faults] { run(faults); });
}

void ScriptedBranchHost::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::vector<json::Value> ScriptedBranchHost::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

std::vector<branch::Frame> ScriptedBranchHost::control_frames() const {
  std::lock_guard lock(m_);
  return control_;
}

bool ScriptedBranchHost::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::string ScriptedBranchHost::answer_for(const json::Value& x, const BranchHostFaults& faults) {
  const std::uint64_t id = branch::integer_member(x, "id").value_or(0);
  if (faults.canned_reply) return replace_all(*faults.canned_reply, "{id}", std::to_string(id));
  if (faults.echo_request) {
    return json::dump(json::Object{
        {"t", "r"}, {"id", id}, {"sent", true}, {"bytes", branch::text_member(x, "pkt").value_or("")}, {"end", "done"}});
  }
  auto pkt = xlsx::decode_base64_lenient(branch::text_member(x, "pkt").value_or(""));
  auto until = protocol::parse_reply_end(branch::text_member(x, "until").value_or(""));
  const auto ms = branch::integer_member(x, "ms").value_or(3000);
  if (!pkt || !until) {
    return json::dump(json::Object{{"t", "r"}, {"id", id}, {"sent", false}, {"kind", "invalid_input"}, {"msg", "請求無效"}});
  }
  const protocol::Bytes frame(pkt->begin(), pkt->end());
  auto r = protocol::open_transport(branch::text_member(x, "addr").value_or(""), frame, std::chrono::milliseconds(ms), *until);
  if (!r) {
    return json::dump(json::Object{{"t", "r"}, {"id", id}, {"sent", false},
                                   {"kind", branch::relay_kind_name(r.error().kind)}, {"msg", r.error().message}});
  }
  json::Object reply{{"t", "r"}, {"id", id}, {"sent", true},
                     {"bytes", xlsx::base64_encode(std::string(r->bytes.begin(), r->bytes.end()))},
                     {"end", end_name(r->end)}};
  if (r->end == protocol::TransportReply::End::Failed) {
    reply["kind"] = branch::relay_kind_name(r->kind);
    reply["msg"] = r->message;
  }
  return json::dump(reply);
}

void ScriptedBranchHost::run(BranchHostFaults faults) {
  std::vector<std::string> held;
  while (!stop_.load()) {
    auto f = next_frame(200ms);
    if (!f) {
      if (peer_closed_) return;
      continue;
    }
    if (f->opcode != branch::kOpText) {
      std::lock_guard lock(m_);
      control_.push_back(*f);
      continue;
    }
    auto x = branch::read_message(f->payload);
    if (branch::text_member(x, "t") != "x") continue;
    {
      std::lock_guard lock(m_);
      requests_.push_back(x);
    }
    cv_.notify_all();
    if (faults.never_reply) continue;
    if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);
    std::string answer = answer_for(x, faults);
    if (faults.drop_replies) continue;
    if (faults.hold_replies > 0) {
      held.push_back(std::move(answer));
      if (held.size() < faults.hold_replies) continue;
      for (auto it = held.rbegin(); it != held.rend(); ++it) (void)send_frame(branch::kOpText, *it);
      held.clear();
      continue;
    }
    (void)send_frame(branch::kOpText, answer);
  }
}

}  // namespace testing_support
