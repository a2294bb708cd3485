// What an administrator asks of the cloud service beyond the heartbeat: a custom host name for
// the remote console (set, re-check, remove) and feedback to the vendor. Both hold the cloud
// state lock across the call and apply the accepted answer like a heartbeat's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace cloud {

inline constexpr std::string_view kCustomHostPath = "/api/v1/custom-host";
inline constexpr std::string_view kFeedbackPath = "/api/v1/feedback";
inline constexpr std::string_view kFeedbackNoSubjectText = "請填寫主旨";
inline constexpr std::string_view kFeedbackShortText = "請填寫至少 5 個字的詳細說明";
inline constexpr std::size_t kFeedbackMinChars = 5;

// With `refresh` the host name is ignored and the cloud re-checks the current one; an empty
// (trimmed) name asks for removal.
base::Outcome<std::string> request_custom_host(const std::string& db_path, std::string_view host_name,
                                                            bool refresh);

struct Feedback {
  std::string kind, subject, message, contact, email, phone, diag;
};
// Checked before anything is loaded or sent: a subject, and a message of at least 5 characters.
base::Outcome<std::string> send_feedback(const std::string& db_path, const Feedback& feedback);

}  // namespace cloud
