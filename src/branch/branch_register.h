// The head office's register of branches: pairing codes (made, normalised, hashed) and the
// pairing text the console shows for the branch host to paste.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace branch {

inline constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// What a branch host sends and the door requires, in normal form.
inline constexpr std::size_t kPairingCodeChars = 8;
inline constexpr std::int64_t kPairingLifetimeSecs = 1800;
inline constexpr int kPairingValidMinutes = 30;
inline constexpr std::string_view kBranchNotFoundText = "找不到這家分店";

// Only the ASCII letters and digits, letters upper-cased: "abcd efgh" -> "ABCDEFGH".
std::string pairing_code_normal_form(std::string_view code);

// Eight symbols of the alphabet, each drawn with the same chance from the system's random source;
// none when it fails.
std::optional<std::string> draw_pairing_code();

// A fresh code for the branch ("ABCD-EFGH"), replacing any earlier one; its hash and expiry
// (now + 30 minutes) are stored, the code itself nowhere.
base::Outcome<std::string> new_pairing_code(db::Db& db, std::int64_t branch_id);

// The cloud state's remote host, "/" and the code; the code alone without a remote host.
std::string pairing_text(const std::string& db_path, std::string_view code);

}  // namespace branch
