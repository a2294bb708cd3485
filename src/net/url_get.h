// One GET of an outside address (official open data, public calendars): redirects followed,
// certificates and host names always verified, one time limit for the whole exchange and a cap
// on the body that is enforced while it is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct GetLimits {
  std::chrono::milliseconds time_out{0};
  std::size_t body_cap = 0;
  // Off only where a test points the caller at a local plain-HTTP fake.
  bool https_only = true;
  // A PEM file of authorities added to the system's (a site behind an inspecting proxy).
  std::optional<std::string> extra_authorities;
};

enum class GetFailure {
  client,         // the HTTP client could not be started
  before_answer,  // no answer head: no connection, the time-out, a refused certificate, an error status
  body,           // the head arrived, the body failed
  too_large,      // the body passed the cap
};

// What kept an answer from coming, as far as the client tells it, so that callers can say it in
// their own words.
enum class GetCause {
  other,
  resolve,      // the host name is not known
  connect,      // no connection: refused, unreachable
  time_out,     // the time limit passed
  certificate,  // the secure connection failed: a certificate not trusted, a handshake refused
  status,       // the server answered with an error status (`status`)
};

struct GetError {
  GetFailure kind = GetFailure::client;
  std::string text;  // the client's own text (empty for client and too_large)
  GetCause cause = GetCause::other;
  long status = 0;  // the answer's status, when one came
};

std::expected<std::string, GetError> get_url(std::string_view url, const GetLimits& limits);

}  // namespace net
