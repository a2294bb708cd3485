// The sender of mailed codes. The central cloud service mails them; its client is installed
// here at start-up, and tests install a fake. Until one is installed no mail can be sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace auth {

inline constexpr std::string_view kNoMailSender = "這台主機沒有註冊雲端服務，不能寄信。請找其他管理者重設密碼。";

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Whether this host can have mail sent at all (it is registered with the cloud service).
  virtual bool can_send() const = 0;
  // A password-reset code; the refusal (unavailable) text is shown to the user.
  virtual base::Outcome<void> send_reset_code(std::string_view address, std::string_view code) = 0;
  // A remote-login code.
  virtual base::Outcome<void> send_login_code(std::string_view address, std::string_view code) = 0;
};

// Installs the process-wide sender (an empty pointer removes it).
void set_mailer(std::shared_ptr<Mailer> mailer);

// The installed sender, or an empty pointer.
std::shared_ptr<Mailer> mailer();

}  // namespace auth
