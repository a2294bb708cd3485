// Pay profiles (`payroll_profiles`): each person's effective-dated pay and insurance settings.
// A save with a new date adds a version; a save with an existing date edits that version in
// place until a finalized payroll run refers to it, after which only a new date may change it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kNoSuchPersonText = "人員不存在";

// The choice as sent; empty takes the first listed value, any other text must be one of them
// exactly, else "{label}無效".
base::Outcome<std::string_view> read_choice(std::string_view sent, std::initializer_list<std::string_view> values,
                                            std::string_view label);

// Whether an approved or reopened run's snapshot refers to the version, as a person's profile,
// period profile, grade profile, one of its period's versions or a segment's version. A
// snapshot that is not readable JSON counts as referring to it.
base::Outcome<bool> profile_is_locked(db::Db& db, std::int64_t profile_id);

// One version as the console sent it: the numbers and dates read, the choices and the note as
// sent, untrimmed, checked here in the order the refusals come in; `included` when the box was
// ticked "1".
struct PayProfileForm {
  base::Sent<std::uint32_t> user_no;
  base::Sent<base::Date> effective_from;
  base::Sent<std::int64_t> base_salary, labor_wage, health_wage, pension_wage, disaster_wage;
  std::string work_time_type, labor_status, health_status, pension_status;
  std::string grade_overrides;
  base::SentDate insured_from;  // none when left blank
  base::Sent<std::int64_t> health_dependents, tax_dependents;
  std::string monthly_withholding_method, tax_residency, pay_type;
  base::Sent<std::int64_t> daily_rate, hourly_rate;  // 0 when left blank
  base::Sent<double> employer_pension_rate, voluntary_pension_rate;
  base::Sent<std::int64_t> disaster_rate_bp;
  bool included = false;
  std::string exception_note;
};

// What a save did: its message, and when the form left the grade date blank and the version's
// grades apply only from a later date than the version, the sentence that says what that means
// for the months between and how to have them apply from the version's own date.
struct ProfileSaved {
  std::string message;
  std::string grades_note;  // empty when the grades apply from the version's date
};

// POST /api/payroll/profile/save, inside the caller's transaction: validates one version and
// inserts it, or edits the version of the same date; what it did, or the first refusal.
base::Outcome<ProfileSaved> save_payroll_profile(db::Db& db, const PayProfileForm& form, std::int64_t actor);

// The exclusion as sent, untrimmed.
struct PayrollExclusionForm {
  base::Sent<std::vector<std::uint32_t>> user_nos;  // unread at the first piece that is no position
  base::Sent<base::Date> effective_from;
  std::string exception_note;
};

// POST /api/payroll/profile/exclude, inside the caller's transaction: leaves the people of
// `user_nos` (comma-separated positions) out of the automatic payroll from `effective_from`,
// with `exception_note` as the reason. Each gets the version in force on that date with only
// the inclusion and the note changed (someone without one gets a version that insures nothing
// here), saved as a single save would; the first refusal names its person and nobody is changed.
base::Outcome<std::string> exclude_from_payroll(db::Db& db, const PayrollExclusionForm& form, std::int64_t actor);

}  // namespace payroll
