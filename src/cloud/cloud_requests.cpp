/*
 * Builds the JSON bodies for the custom host name and for feedback, and sends them through
 * cloud_post_and_apply, whose outcome is returned unchanged. Feedback is validated first, so a
 * refused form causes no network traffic.
 */
#include "cloud/cloud_requests.h"

#include "base/json.h"
#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/heartbeat.h"

namespace cloud {

namespace json = base::json;

base::Outcome<std::string> request_custom_host(const std::string& db_path, std::string_view host_name,
                                                            bool refresh) {
  // The two forms exclude each other: a refresh sends no host name, and an empty name is still
  // sent, as that is how removal is asked for.
  const json::Value body = refresh ? json::Object{{"refresh", true}}
                                   : json::Object{{"hostname", base::trim_space(host_name)}};
  return cloud_post_and_apply(db_path, cloud_base_url(), kCustomHostPath, body, CloudFailures::not_recorded);
}

base::Outcome<std::string> send_feedback(const std::string& db_path, const Feedback& f) {
  // Takes the text by reference so that the trimmed view points into `f` and not into a copy that
  // is gone.
  auto t = [](const std::string& s) { return base::trim_space(s); };
  if (t(f.subject).empty()) return base::refuse(base::RefusalKind::invalid_input, kFeedbackNoSubjectText);
  // Characters are counted after trimming, not bytes: five Chinese characters take 15 bytes in
  // UTF-8 but count as five, and padding with spaces does not help.
  if (base::char_count(t(f.message)) < kFeedbackMinChars)
    return base::refuse(base::RefusalKind::invalid_input, kFeedbackShortText);
  const json::Value body = json::Object{
      {"contact", t(f.contact)}, {"diag", t(f.diag)},       {"email", t(f.email)},     {"kind", t(f.kind)},
      {"message", t(f.message)}, {"phone", t(f.phone)},     {"subject", t(f.subject)},
  };
  return cloud_post_and_apply(db_path, cloud_base_url(), kFeedbackPath, body, CloudFailures::not_recorded);
}

}  // namespace cloud
