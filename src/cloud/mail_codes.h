// The one-time codes of a remote login and of a password reset, mailed to the account's address
// by the central cloud service (the site has no mail server of its own).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/mailer.h"

namespace cloud {

inline constexpr std::string_view kLoginMailNoCloudText = "尚未註冊雲端服務，請從內網登入";
inline constexpr std::string_view kLoginMailRefusedText = "外網登入驗證信無法寄出，請從內網登入或聯絡管理者";
inline constexpr std::string_view kResetMailRefusedText = "重設密碼驗證信無法寄出，請找其他管理者重設密碼";

// Without a cloud state nothing is sent and the failure is the call's own text; every failure is
// unavailable (the cloud could not be reached or would not send).
base::Outcome<void> send_login_mail_code(const std::string& db_path, std::string_view email, std::string_view code);
base::Outcome<void> send_reset_mail_code(const std::string& db_path, std::string_view email, std::string_view code);

// The sender of the accounts subsystem for the site of this database: it can send while the
// site has a loadable cloud state.
std::shared_ptr<auth::Mailer> cloud_mailer(std::string db_path);

}  // namespace cloud
