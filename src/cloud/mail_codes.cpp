#include "cloud/mail_codes.h"

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"

namespace cloud {
namespace {

namespace json = base::json;

constexpr std::string_view kMailCodePath = "/api/v1/mail-code";
constexpr std::string_view kResetPurpose = "reset";

struct MailTexts {
  std::string_view no_cloud;
  std::string_view refused;
};

base::Outcome<void> send_mail_code(const std::string& db_path, json::Object body, const MailTexts& texts) {
  // Only reads the state, so the cloud state lock is not taken.
  auto state = load_cloud_state(db_path);
  if (!state) return base::refuse(base::RefusalKind::unavailable, texts.no_cloud);
  auto answer = cloud_post(cloud_base_url(), kMailCodePath, &*state, json::Value(std::move(body)));
  if (!answer) return std::unexpected(answer.error());
  if (!answer_ok(*answer)) return base::refuse(base::RefusalKind::unavailable, json_msg_or(*answer, texts.refused));
  return {};
}

class CloudMailer final : public auth::Mailer {
 public:
  explicit CloudMailer(std::string db_path) : db_path_(std::move(db_path)) {}
  bool can_send() const override { return load_cloud_state(db_path_).has_value(); }
  base::Outcome<void> send_reset_code(std::string_view address, std::string_view code) override {
    return send_reset_mail_code(db_path_, address, code);
  }
  base::Outcome<void> send_login_code(std::string_view address, std::string_view code) override {
    return send_login_mail_code(db_path_, address, code);
  }

 private:
  const std::string db_path_;
};

}  // namespace

base::Outcome<void> send_login_mail_code(const std::string& db_path, std::string_view email, std::string_view code) {
  return send_mail_code(db_path, json::Object{{"code", code}, {"email", email}},
                        {kLoginMailNoCloudText, kLoginMailRefusedText});
}

base::Outcome<void> send_reset_mail_code(const std::string& db_path, std::string_view email, std::string_view code) {
  return send_mail_code(db_path, json::Object{{"code", code}, {"email", email}, {"purpose", kResetPurpose}},
                        {auth::kNoMailSender, kResetMailRefusedText});
}

std::shared_ptr<auth::Mailer> cloud_mailer(std::string db_path) {
  return std::make_shared<CloudMailer>(std::move(db_path));
}

}  // namespace cloud
