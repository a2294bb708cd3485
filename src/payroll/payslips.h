// Employees' own payslips, cut on demand from the stored snapshots of published payroll runs:
// the person's entry without the members that concern only the employer. The first opening of
// a payslip is recorded for the runs view's read count. A snapshot whose digest no longer
// matches is never shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

struct PublishedPayslip {
  std::int64_t run_id = 0;
  std::string month;
  std::int64_t version = 0;
  std::string status;
  std::string digest;
  std::string published_at;
  base::json::Value person;  // the person's entry of the snapshot's `people`
};

struct PublishedPayslips {
  std::vector<PublishedPayslip> entries;  // month descending, then version descending
  std::vector<std::string> unavailable;   // months whose snapshot failed its digest or is no JSON
};

// The published runs that list the person (and do not exclude them). Without a month, at most
// the two newest versions of each month; with one, every version of it, and an altered snapshot
// stops the listing with its message.
base::Outcome<PublishedPayslips> list_published_payslips(db::Db& db, std::int64_t person_id,
                                                   std::optional<std::string_view> month = std::nullopt);

// The person entry as an employee may see it: the employer's figures and the internal ids removed.
base::json::Value employee_view(const base::json::Value& person);

// Where everybody's entry lies in the published runs that the payslip listing reads first,
// worked out and kept as the listing keeps it, so that an employee's first listing after the
// server's start finds it. For the start; a failure is left for the listing to meet again.
base::Outcome<void> index_published_runs(db::Db& db);

// GET /api/self/payslips: {"notice","ok","payslips","unavailable"}, one payslip per month.
base::Outcome<base::Document> self_payslips(db::Db& db, std::int64_t person_id);

// GET /api/self/payslip: {"notice","ok","payslip","person"}; records the first read.
base::Outcome<base::Document> self_payslip(db::Db& db, std::int64_t person_id, std::int64_t run_id);

}  // namespace payroll
