#include "auth/password.h"

#include <argon2.h>

#include <array>
#include <cstddef>

#include "auth/secrets.h"
#include "base/once_cell.h"
#include "base/strings.h"
#include "crypto/random.h"

namespace auth {
namespace {

constexpr const char* kHashFailed = "密碼雜湊失敗";
constexpr const char* kDecoyPassword = "missing-user-decoy-value";

base::OnceCell<std::string> decoy_cell;

constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kMaxPasswordBytes = 128;
constexpr std::size_t kMinPasswordChars = 12;

}  // namespace

std::expected<std::string, std::string> hash_new_password(std::string_view password) {
  if (password.size() > kMaxPasswordBytes || base::char_count(password) < kMinPasswordChars)
    return std::unexpected(std::string(kPasswordRule));
  std::array<unsigned char, kSaltBytes> salt{};
  if (!crypto::fill_random(salt.data(), salt.size())) return std::unexpected(std::string(kNoSecureRandom));
  std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(kHashFailed));
  encoded.resize(encoded.find('\0') == std::string::npos ? encoded.size() : encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view password, const std::string& phc) {
  argon2_type type;
  if (phc.starts_with("$argon2id$"))
    type = Argon2_id;
  else if (phc.starts_with("$argon2i$"))
    type = Argon2_i;
  else if (phc.starts_with("$argon2d$"))
    type = Argon2_d;
  else
    return false;
  return argon2_verify(phc.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

const std::string& unknown_account_hash() {
  return decoy_cell.get_or_init([] { return hash_new_password(kDecoyPassword).value_or(std::string()); });
}

}  // namespace auth
