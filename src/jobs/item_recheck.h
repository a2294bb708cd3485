// The manual re-check of a person item left in review: the card machine is read now and compared
// with what the database wants; nothing is written to it. Equal settles the item as verified,
// different makes it failed so that a person decides whether to write again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people/device_user_record.h"

namespace jobs {

inline constexpr std::string_view kRecheckConfirmedText = "已確認：卡機資料正確，這筆已完成。沒有重新寫入。";

enum class ReadBackFailure { unreachable, no_record, name_unread };

// The labels of what the card machine holds otherwise than the plan's entry, none when equal.
// Reads only, each read under the endpoint's lock.
std::expected<std::vector<std::string>, ReadBackFailure> read_person_differences(const people::DeviceUserPlan& plan,
                                                                                 const people::DeviceUserEntry& entry,
                                                                                 bool h_series);

// The success text, or the refusal text (the item unchanged unless the card machine differed).
base::Outcome<std::string> verify_apply_item(db::Db& db, std::int64_t job_id, std::uint32_t user_no,
                                             std::string_view device_key);

}  // namespace jobs
