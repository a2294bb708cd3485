#include "attendance/notify/webhook_delivery.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"

namespace attendance {
namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character is unreserved, a sub-delimiter, one of `extra`, or a whole percent escape.
bool uri_chars(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Path and query after the authority (or after the scheme when there is none): no fragment,
// since a request target carries none.
bool path_and_query_ok(std::string_view rest) {
  const std::size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  if (!uri_chars(path, ":@/")) return false;
  return q == std::string_view::npos || uri_chars(rest.substr(q + 1), ":@/?");
}

struct Authority {
  std::string_view text;
  std::string_view host;  // without brackets
  std::optional<std::uint16_t> port;
};

std::optional<Authority> parse_authority(std::string_view a) {
  Authority out{a, {}, std::nullopt};
  std::string_view host_port = a;
  if (const std::size_t at = a.rfind('@'); at != std::string_view::npos) {
    if (!uri_chars(a.substr(0, at), ":")) return std::nullopt;
    host_port = a.substr(at + 1);
  }
  std::string_view port_text;
  bool has_port = false;
  if (!host_port.empty() && host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = host_port.substr(1, close - 1);
    const auto ip = base::parse_ip(out.host);
    if (!ip || ip->family != AF_INET6) return std::nullopt;  // IPvFuture and zones are not taken
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const std::size_t colon = host_port.find(':');
    out.host = host_port.substr(0, colon);
    if (!uri_chars(out.host, {})) return std::nullopt;
    if (colon != std::string_view::npos) {
      port_text = host_port.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port && !port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
    const auto p = base::parse_u16(port_text);
    if (!p) return std::nullopt;
    out.port = *p;
  }
  return out;
}

struct ParsedUri {
  std::optional<std::string_view> scheme;
  std::optional<Authority> authority;
};

// The three forms a request target may take: absolute (scheme and authority), authority alone,
// or an absolute path.
std::optional<ParsedUri> parse_request_target(std::string_view s) {
  if (s.front() == '/') {
    if (!path_and_query_ok(s)) return std::nullopt;
    return ParsedUri{};
  }
  std::size_t i = 0;
  if (is_alpha(s[0])) {
    i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  }
  if (i > 0 && i < s.size() && s[i] == ':') {
    ParsedUri out;
    out.scheme = s.substr(0, i);
    std::string_view rest = s.substr(i + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::size_t end = rest.find_first_of("/?");
      auto authority = parse_authority(rest.substr(0, end));
      if (!authority) return std::nullopt;
      out.authority = *authority;
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    if (!path_and_query_ok(rest)) return std::nullopt;
    return out;
  }
  auto authority = parse_authority(s);
  if (!authority) return std::nullopt;
  return ParsedUri{std::nullopt, *authority};
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// Numeric forms of an address other than the standard dotted quad ("2130706433", "0x7f.1").
bool non_standard_numeric(std::string_view host) {
  for (const auto piece : base::split(host, '.')) {
    if (piece.empty()) return false;
    const bool decimal = std::all_of(piece.begin(), piece.end(), is_digit);
    const bool hex = piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X') &&
                     std::all_of(piece.begin() + 2, piece.end(), is_hex);
    if (!decimal && !hex) return false;
  }
  return true;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The only addresses a delivery may open a socket to: those its resolver accepted.
struct Pinned {
  std::vector<base::IpAddress> allowed;
  std::string refused;  // the address of a refused socket, for the failure text
};

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

curl_socket_t open_pinned_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* pinned = static_cast<Pinned*>(user);
  base::IpAddress ip;
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    ip.family = AF_INET;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, 4);
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    ip.family = AF_INET6;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, 16);
  } else {
    return CURL_SOCKET_BAD;
  }
  if (std::find(pinned->allowed.begin(), pinned->allowed.end(), ip) == pinned->allowed.end()) {
    pinned->refused = base::ip_text(ip);
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

}  // namespace

base::Outcome<WebhookTarget> check_webhook_url(std::string_view url, const AddressRule& blocked) {
  const std::string_view text = base::trim_space(url);
  if (text.empty()) return base::refuse(base::RefusalKind::invalid_input, kWebhookUnsetText);
  if (text.size() > kWebhookUrlMaxBytes ||
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x21 || c == 0x7F; }))
    return base::refuse(base::RefusalKind::invalid_input, kWebhookCharsText);
  const auto parsed = parse_request_target(text);
  if (!parsed) return base::refuse(base::RefusalKind::invalid_input, kWebhookFormatText);
  const std::string scheme = parsed->scheme ? base::ascii_lower(*parsed->scheme) : std::string();
  if (scheme != "http" && scheme != "https") return base::refuse(base::RefusalKind::invalid_input, kWebhookSchemeText);
  if (!parsed->authority || parsed->authority->text.empty()) return base::refuse(base::RefusalKind::invalid_input, kWebhookNoHostText);
  if (parsed->authority->text.find('@') != std::string_view::npos)
    return base::refuse(base::RefusalKind::invalid_input, kWebhookUserInfoText);
  std::string_view bare = parsed->authority->host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  const std::string host = base::ascii_lower(bare);
  if (host.empty()) return base::refuse(base::RefusalKind::invalid_input, kWebhookNoHostText);
  if (host == "localhost" || host == "instance-data" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
      ends_with(host, ".internal"))
    return base::refuse(base::RefusalKind::invalid_input, kWebhookLocalNameText);
  if (const auto ip = base::parse_ip(host)) {
    if (blocked(*ip)) return base::refuse(base::RefusalKind::invalid_input, kWebhookBlockedIpText);
  } else if (non_standard_numeric(host)) {
    return base::refuse(base::RefusalKind::invalid_input, kWebhookNumericHostText);
  }
  const bool https = scheme == "https";
  return WebhookTarget{std::string(text), https, std::string(parsed->authority->host),
                       parsed->authority->port.value_or(https ? kHttpsPort : kHttpPort)};
}

base::Outcome<std::string> validate_webhook_url(std::string_view url) {
  auto target = check_webhook_url(url, is_blocked_address);
  if (!target) return std::unexpected(std::move(target.error()));
  return std::move(target->url);
}

base::Outcome<std::uint16_t> send_attendance_webhook(std::string_view url, std::string_view body,
                                                     const WebhookClient& client) {
  auto target = check_webhook_url(url, client.resolver.blocked);
  if (!target) return std::unexpected(std::move(target.error()));
  auto fail = [](std::string_view why) { return base::refuse(base::RefusalKind::unavailable, fmt::format(kWebhookFailedText, why)); };

  // One lookup: the addresses it accepted are the only ones the client may connect to, so a
  // second lookup by the client cannot lead elsewhere.
  auto addresses = client.resolver.resolve(target->host, target->port);
  if (!addresses) return fail(addresses.error().text);
  Pinned pinned{*addresses, {}};

  if (!curl_ready()) return fail("HTTP client unavailable");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("HTTP client unavailable");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  if (!base::parse_ip(target->host)) {
    std::string entry = fmt::format("{}:{}:", target->host, target->port);
    for (std::size_t i = 0; i < pinned.allowed.size(); ++i) {
      const auto& ip = pinned.allowed[i];
      if (i) entry += ',';
      entry += ip.family == AF_INET6 ? fmt::format("[{}]", base::ip_text(ip)) : base::ip_text(ip);
    }
    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  const long limit_ms = static_cast<long>(client.time_out.count());
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, target->url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (client.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, client.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_pinned_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &pinned);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode done = curl_easy_perform(c);
  if (done != CURLE_OK) {
    if (!pinned.refused.empty()) return fail(fmt::format(kBlockedTargetText, pinned.refused));
    return fail(error_text[0] ? std::string_view(error_text) : std::string_view(curl_easy_strerror(done)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status <= 399) return base::refuse(base::RefusalKind::unavailable, fmt::format(kWebhookRedirectText, status));
  if (status >= 400) return base::refuse(base::RefusalKind::unavailable, fmt::format(kWebhookStatusText, status));
  return static_cast<std::uint16_t>(status);
}

base::Outcome<void> save_notify_settings(db::Db& db, std::string_view url, bool on_submit,
                                         bool on_review, bool daily_digest) {
  std::string stored;
  if (!base::trim_space(url).empty()) {
    auto accepted = validate_webhook_url(url);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    stored = std::move(*accepted);
  }
  auto flag = [](bool on) { return on ? std::string_view("1") : std::string_view("0"); };
  for (const auto& [key, value] : {std::pair{kNotifyWebhookUrlKey, std::string_view(stored)},
                                   std::pair{kNotifyOnSubmitKey, flag(on_submit)},
                                   std::pair{kNotifyOnReviewKey, flag(on_review)},
                                   std::pair{kNotifyDailyDigestKey, flag(daily_digest)}})
    if (auto done = db::upsert_app_setting(db, key, value); !done)
      return base::refuse(base::RefusalKind::storage, done.error());
  return {};
}

}  // namespace attendance
