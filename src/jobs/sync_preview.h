// What a synchronisation would change on one card machine, before anything is written: its clock
// offset, the time zones and holidays that differ or could not be read, one comparison per person
// (up to 500), the people to write with their preview tokens (or why they would be skipped), the
// positions the card machine holds for nobody, and the configuration token. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "devices/endpoints.h"

namespace jobs {

// People compared at most.
inline constexpr std::size_t kPreviewPeopleLimit = 500;

// The refusal of a key that names no active card machine.
inline constexpr std::string_view kPickActiveText = "請選擇使用中的卡機";

// The active card machine `device_key` names, none when it names none.
std::optional<devices::Endpoint> find_active_device(const std::vector<devices::Endpoint>& active,
                                                    std::string_view device_key);

// GET /api/devices/sync-preview of one of the active card machines: the answer text, or a database
// error. Once a read goes unanswered the card machine is asked nothing more: what is left is
// reported unreadable, as its own failed read would be.
db::Result<base::Document> sync_preview(db::Db& db, const std::vector<devices::Endpoint>& active,
                                     const devices::Endpoint& device);

}  // namespace jobs
