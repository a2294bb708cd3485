// What other months' finalized payroll documents carry into a month's trial run: every bonus
// they count toward the employee's supplementary premium, and the payments they make in the
// month toward the employer's. A month's document is megabytes and a year of them is read on
// every trial run, so each is read as text, and several side by side.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/withholding.h"

namespace payroll {

struct FinalizedCarry {
  std::vector<PriorBonus> bonuses;
  std::vector<CrossMonthCompanySalary> payments;  // paid in `month`
};

struct FinalizedText {
  std::string run_month;
  std::string text;
};

// One finalized document of `run_month` read as it is stored; none when the text is not in the
// answer form (snapshot_text.h), which the caller then reads with finalized_carry. Builds no tree.
std::optional<FinalizedCarry> finalized_carry_as_stored(std::string_view run_month, std::string_view text,
                                                        std::string_view month);

// Any finalized document: a text not in the answer form is read and written again first, on the
// calling thread and drawing on its build budget; none when it is not JSON.
std::optional<FinalizedCarry> finalized_carry(std::string_view run_month, std::string_view text,
                                              std::string_view month);

// finalized_carry_as_stored of each document, in the order given, read side by side.
std::vector<std::optional<FinalizedCarry>> finalized_carries_as_stored(std::span<const FinalizedText> runs,
                                                                       std::string_view month);

}  // namespace payroll
