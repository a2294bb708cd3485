#include "cloud/site_identity.h"

#include <cstdlib>

#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "crypto/sha256.h"
#include "home/usage_profile.h"
#include "home/wizard.h"
#include "platform/machine_id.h"
#include "base/utf8.h"

namespace cloud {
namespace {

constexpr std::string_view kHashContext = "orvi-access-hw-v1\n";
constexpr std::size_t kDisplayNameChars = 60;
constexpr std::size_t kCodeDigits = 8;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char upper(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<std::string> test_machine() {
  if (!is_local_test_url(cloud_base_url())) return std::nullopt;
  const char* raw = std::getenv(kTestMachineEnv);
  if (!raw || !base::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view value = base::trim_space(raw);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string hardware_hash(std::string_view identity) {
  std::string message(kHashContext);
  message += identity;
  return crypto::sha256_hex(message);
}

base::Outcome<std::string> machine_identity() {
  if (auto id = test_machine()) return hardware_hash(*id);
  auto guid = platform::machine_guid();
  if (!guid) return base::refuse(base::RefusalKind::unavailable, kNoMachineIdentityText);
  return hardware_hash(*guid);
}

std::string short_hardware_code(std::string_view text) {
  if (text.size() < kCodeDigits) return {};
  std::string code;
  for (std::size_t i = 0; i < kCodeDigits; ++i) {
    if (!is_hex_digit(text[i])) return {};
    if (i == kCodeDigits / 2) code += '-';
    code += upper(text[i]);
  }
  return code;
}

std::string hardware_code() {
  auto hash = machine_identity();
  return hash ? short_hardware_code(*hash) : std::string();
}

CompanyInfo local_company_info(const db::Connect& connect) {
  auto db = connect();
  if (!db) return {};
  CompanyInfo info;
  if (auto status = home::setup_wizard_status(*db)) {
    const base::json::Value* name = status->body.find("company_name");
    if (name && name->is_string())
      info.display_name = std::string(base::utf8_prefix(base::trim_space(name->text), kDisplayNameChars));
  }
  info.scenario = home::read_usage_profile(*db).scenario;
  return info;
}

}  // namespace cloud
