// Recurring payroll items (`payroll_recurring_items`): a person's fixed monthly allowance, meal
// allowance or deduction over a range of months. No change may alter a month whose payroll run
// is approved: additions and early ends are checked over the months they touch, deletions over
// the months the item covered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_helpers.h"

namespace payroll {

// Where a range of months has no end.
inline constexpr std::string_view kOpenEndMonth = "9999-12";

// "津貼", "伙食津貼" or "固定代扣" for the three kinds; none for any other text.
std::optional<std::string_view> recurring_kind_label(std::string_view kind);

// Nothing when no approved run has a month in from..to (inclusive); else the refusal naming
// the earliest approved month.
base::Outcome<void> first_approved_month_in(db::Db& db, std::string_view from_month, std::string_view to_month);

// The items of current identities, by user position, first month and id, as the JSON text of
// one array. Each item is written as it is read: a tree of thousands of items would cost more
// than the query itself.
base::Outcome<std::string> list_recurring_items(db::Db& db);

// GET /api/payroll/recurring: {"items":[…],"ok":true,"suggestions":[…]}.
base::Outcome<base::Document> payroll_recurring_items_json(db::Db& db);

// A recurring item as the console sent it: `id` when the sent id parses as an integer, the
// position, the amount and the months read, the other texts trimmed and checked here, the two
// ticks already read (anything but "0" is ticked).
struct RecurringItemForm {
  std::optional<std::int64_t> id;
  base::Sent<std::uint32_t> user_no;
  std::string kind;
  std::string label;
  base::Sent<std::int64_t> amount;
  SentMonth from_month;
  SentMonthOrNone to_month;  // none when blank: no end
  std::string note;
  bool counts_as_wage = true;
  bool prorate_on_partial_month = true;
};

// POST /api/payroll/recurring/save, inside the caller's transaction: with an `id`, ends that item
// early at `to_month`; otherwise adds a new item. The success message, or the first refusal.
base::Outcome<std::string> save_recurring_item(db::Db& db, const RecurringItemForm& form, std::int64_t actor);

// POST /api/payroll/recurring/delete, inside the caller's transaction.
base::Outcome<std::string> delete_recurring_item(db::Db& db, std::int64_t id, std::int64_t actor);

}  // namespace payroll
