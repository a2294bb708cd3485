// The manual re-check of a person item left in review: the card machine is read now and compared
// with what the database wants; nothing is written to it. Equal settles the item as verified,
// different makes it failed so that a person decides whether to write again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kRecheckConfirmedText = "已確認：卡機資料正確，這筆已完成。沒有重新寫入。";

// The success text, or the refusal text (the item unchanged unless the card machine differed).
std::expected<std::string, std::string> verify_apply_item(db::Db& db, std::int64_t job_id, std::uint32_t user_no,
                                                          std::string_view device_key);

}  // namespace jobs
