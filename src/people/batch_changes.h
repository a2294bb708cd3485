// Batch changes from the people list: the access settings (access mode, door group, time zone,
// expiry) or the HR data (department, position, employment state) of many people in one step.
// Each batch is one transaction: the first person that fails undoes all of it and is named in
// the refusal. Only the PC's data changes; the card machines learn of it through a later sync.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "http/params.h"

namespace people {

// The form of POST /api/users/batch-access (`user_nos`, `mode`, `zone`, `group`, `expire`):
// the success message or the refusal.
base::Outcome<std::string> batch_access_change(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);

// The form of POST /api/users/batch-hr (`user_nos`, `department_id`, `position_id`,
// `employment_status`, `employment_end`, `assign_from`): the success message or the refusal.
// `username` is written to the histories.
base::Outcome<std::string> batch_hr_change(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor,
                                           std::string_view username);

}  // namespace people
