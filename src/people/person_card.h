// A person's card with its QR code: the card code as the card machines' QR readers take it, shown
// to an administrator or to the employees themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace people {

// "QRCo55W" + site code and card number, five digits each, + "." (18 characters).
std::string qr_card_text(std::uint32_t card_code);

// The card answer {"card","name","ok","qr_only","svg","user_no"}, or why there is none; a shown
// card writes the audit row "card_qr_issue" with `mode` as its outcome.
base::Outcome<base::Document> show_person_card(db::Db& db, std::uint32_t user_no, std::optional<std::int64_t> actor,
                                                  std::string_view mode);

}  // namespace people
