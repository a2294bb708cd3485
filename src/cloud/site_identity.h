// What identifies this site to the cloud service and to support: the hardware hash of the
// machine (the identity itself never leaves this module), its short code, and the display name
// and usage scenario of the organisation.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/connect.h"

namespace cloud {

// With a local test service in force, stands in for the machine's own identifier.
inline constexpr const char* kTestMachineEnv = "ORVI_ACCESS_TEST_MACHINE";
inline constexpr std::string_view kNoMachineIdentityText = "無法取得這台電腦的識別資料";

// SHA-256 of "orvi-access-hw-v1", a line feed and the identity, as 64 lower-case hex digits.
std::string hardware_hash(std::string_view identity);

// The hardware hash of this machine.
base::Outcome<std::string> machine_identity();

// "XXXX-XXXX" of the first 8 characters when they are all hexadecimal digits (upper case), else "".
std::string short_hardware_code(std::string_view text);

// The short code of this machine's hardware hash; "" when the identity cannot be read.
std::string hardware_code();

struct CompanyInfo {
  std::string display_name;  // trimmed, at most 60 characters
  std::string scenario;
};

// Both texts empty when the database cannot be opened.
CompanyInfo local_company_info(const db::Connect& connect);

}  // namespace cloud
