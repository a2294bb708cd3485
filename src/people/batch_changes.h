// Batch changes from the people list: the access settings (access mode, door group, time zone,
// expiry) or the HR data (department, position, employment state) of many people in one step.
// Each batch is one transaction: the first person that fails undoes all of it and is named in
// the refusal. Only the PC's data changes; the card machines learn of it through a later sync.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace people {

// The chosen positions as the console lists them ("1,2,3").
struct PositionList {
  bool sent = false;
  std::optional<std::vector<std::uint32_t>> numbers;  // none when a piece does not read
};

// An access batch as the console sends it; texts trimmed, the numbers read, blank (none) keeps
// the setting.
struct AccessBatchForm {
  PositionList positions;
  base::Sent<std::optional<std::uint32_t>> mode, zone;
  base::Sent<std::optional<std::int64_t>> group;
  bool remove_expiry = false;  // "none" was sent
  base::SentDate expire;       // otherwise the expiry date; none when blank keeps it
};

// What a batch does to a department or a position.
struct IdChange {
  enum class Action { keep, clear, set } action = Action::keep;
  std::int64_t value = 0;  // for set
};

// An HR batch as the console sends it; texts trimmed. The two ids come as the form reader judged
// them (the change, or its refusal text), so that their refusal keeps its place among the checks.
struct HrBatchForm {
  PositionList positions;
  std::expected<IdChange, std::string> department, position;
  std::string employment_status;  // blank or "keep" keeps it
  base::SentDate employment_end;
  base::SentDate assign_from;  // none when blank: today
};

// The success message or the refusal.
base::Outcome<std::string> batch_access_change(db::Db& db, const AccessBatchForm& form, std::optional<std::int64_t> actor);

// The success message or the refusal. `username` is written to the histories.
base::Outcome<std::string> batch_hr_change(db::Db& db, const HrBatchForm& form, std::optional<std::int64_t> actor,
                                           std::string_view username);

}  // namespace people
