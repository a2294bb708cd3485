/*
 * Makes pairing codes and stores only their hash and expiry. new_pairing_code takes eight symbols
 * from draw_pairing_code, hashes them without a dash and returns them with one. A typed code
 * therefore has to pass through pairing_code_normal_form before its hash can match. pairing_text
 * then puts the remote host in front, if there is one.
 */
#include "branch/branch_register.h"

#include "auth/secrets.h"
#include "cloud/cloud_state.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "db/settings.h"

namespace branch {
namespace {

constexpr std::string_view kStoreCodeSql = "UPDATE branches SET pair_hash=?1, pair_expires=?2 WHERE id=?3";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string pairing_code_normal_form(std::string_view code) {
  std::string out;
  for (char c : code) {
    // Dashes, spaces and the bytes of non-ASCII characters are dropped, not refused.
    if (!is_ascii_alnum(c)) continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

std::optional<std::string> draw_pairing_code() {
  // A byte past the last whole round of the alphabet is drawn again: taken modulo 31 it would
  // make the first eight symbols likelier, and the likeliest codes the ones to guess first.
  constexpr unsigned kWholeRounds = 256 / kPairingAlphabet.size() * kPairingAlphabet.size();
  std::string plain;
  // Twice the bytes needed: 248 of 256 values are usable, so a second round is needed only if nine
  // or more of the sixteen are rejected.
  unsigned char bytes[kPairingCodeChars * 2];
  while (plain.size() < kPairingCodeChars) {
    if (!crypto::fill_random(bytes, sizeof bytes)) return std::nullopt;
    for (unsigned char b : bytes)
      if (b < kWholeRounds && plain.size() < kPairingCodeChars) plain.push_back(kPairingAlphabet[b % kPairingAlphabet.size()]);
  }
  return plain;
}

base::Outcome<std::string> new_pairing_code(db::Db& db, std::int64_t branch_id) {
  const auto drawn = draw_pairing_code();
  if (!drawn) return base::refuse(base::RefusalKind::unavailable, auth::kNoSecureRandom);
  const std::string& plain = *drawn;
  const auto expires = static_cast<std::int64_t>(db::unix_now()) + kPairingLifetimeSecs;
  auto changed = db.run(kStoreCodeSql, crypto::sha256_hex(plain), expires, branch_id);
  if (!changed) return db::refused(changed.error());
  // No row changed means no branch has this id, and the drawn code is dropped.
  if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kBranchNotFoundText);
  return plain.substr(0, 4) + "-" + plain.substr(4);
}

std::string pairing_text(const std::string& db_path, std::string_view code) {
  auto state = cloud::load_cloud_state(db_path);
  // A cloud state that cannot be loaded is treated like one without a host.
  if (state && !state->remote_host.empty()) return state->remote_host + "/" + std::string(code);
  return std::string(code);
}

}  // namespace branch
