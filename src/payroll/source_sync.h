// The sync of one official payroll table: find its newest published edition in the government
// open-data catalogue, download and validate it, and keep it as a `pending` version (or confirm
// that the stored version is unchanged). Nothing fetched is used for pay until a person
// activates it. Both downloads happen before the transaction begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/source_list.h"

namespace payroll {

inline constexpr std::chrono::seconds kSyncTimeOut{25};
inline constexpr std::string_view kDatasetPath = "/api/v2/rest/dataset/";

// One file of the catalogue's dataset that may be the wanted table.
struct Candidate {
  std::string description;
  std::string url;
  int year = 0;   // Republic of China year named in the description; 0 when none reads
  int month = 0;  // month named right after that year; 0 when none reads
};

// The year before the first "年" of a description and the month right after it (0 when absent).
int description_year(std::string_view description);
int description_month(std::string_view description);

// The candidates of a catalogue answer, in its order, or the refusal of the sync.
base::Outcome<std::vector<Candidate>> catalogue_candidates(std::string_view answer, const PayrollSource& source);

// The newest candidate not after the current year (year-less files too for the pension table;
// every candidate for the withholding table); equal year and month keep the catalogue's order.
base::Outcome<Candidate> choose_candidate(std::vector<Candidate> candidates, const PayrollSource& source, int roc_year);

// POST /api/payroll/sources/sync: the success message, or the first failure, with nothing
// written.
base::Outcome<std::string> sync_payroll_source(db::Db& db, std::string_view source_key, std::int64_t actor);

}  // namespace payroll
