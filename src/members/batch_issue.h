// Passes for a group from a pasted text, one person a line: the preview checks every line, the
// apply refuses the whole text when any line has a problem and otherwise creates one member a
// line and sends them all to the card machines in one apply job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "members/pass_changes.h"
#include "members/validity.h"

namespace members {

struct BatchRow {
  std::int64_t line = 0;
  std::string name, phone, plan_id, plan_name;
  base::Date start, end;
  std::optional<LocalDateTime> end_at;
  std::string error;  // the first problem of the line
};

// The row object of both answers; `result` is empty in the preview.
base::json::Value build_batch_row_outcome(const BatchRow& row, std::string_view result);

// {"bad","free","good","ok","rows"}; nothing is written.
base::Outcome<base::Document> preview_member_batch(db::Db& db, std::string_view text);
// {"created","failed","job","msg","ok","queued","rows"}.
base::Outcome<base::Document> apply_member_batch(db::Db& db, const Actor& actor, std::string_view text);

}  // namespace members
