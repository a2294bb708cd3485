// Why a swipe was refused: the few causes the system can prove from its own records, checked in a
// fixed order, each with its sentence and the cure the console can offer. Reads only; nothing is
// written and nothing reaches a card machine.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"
#include "base/json.h"

namespace access_log {

inline constexpr std::string_view kEventNotFoundText = "找不到這筆通行紀錄";

// {"case":…,"ok":true,"text":…} with "person" once the person is known and "action" where a cure
// exists; or a refusal: an event that is gone is not found. Opens nothing: the caller's connection must not
// be inside a transaction (the plan is read in one of its own).
base::Outcome<base::Document> explain_access_event(db::Db& db, std::int64_t event_id);

// Each card machine of the plan, in plan order, with whether it verifiably holds the person's
// current record, judged from the last upload attempt of the person's live identity there.
db::Result<std::vector<std::pair<std::string, jobs::SyncState>>> person_device_states(db::Db& db,
                                                                                      const people::DeviceUserPlan& plan);

// Whether the event's record in the access log belongs to that person (the own-records scope).
db::Result<bool> event_belongs_to(db::Db& db, std::int64_t event_id, std::int64_t user_no);

}  // namespace access_log
