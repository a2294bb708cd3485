// The stored versions of the official rate tables (`payroll_source_versions`): the list the
// console's page of official tables reads, the version that applies to a pay month, and the
// checks that keep payroll from computing with a version nobody approved, one that starts
// mid-month, or one whose stored bytes changed since they were fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// One stored version of an official table as a pay month uses it.
struct SourceVersion {
  std::int64_t id = 0;
  std::string payload;  // the table's bytes as fetched (JSON or CSV text)
  std::string sha256;   // the stored digest text
};

// True when the lower-case hexadecimal SHA-256 of the payload equals the stored text byte for
// byte (an upper-case digest never matches).
bool source_payload_intact(std::string_view payload, std::string_view stored_sha256);

// The reviewed `active` or `superseded` version of `source_key` in force on the month's first day.
// Refused when a reviewed version starts inside the month, when none applies, or when the
// chosen version's payload fails its digest.
base::Outcome<SourceVersion> payroll_source_for_date(db::Db& db, std::string_view source_key, std::string_view month);

// The refusals of payroll_source_for_date without reading the payload: whether a version serves
// the month at all.
base::Outcome<void> payroll_source_serves_month(db::Db& db, std::string_view source_key, std::string_view month);
// The first month a reviewed version serves ("YYYY-MM"; the month after a start inside one), or
// none while no version is reviewed.
base::Outcome<std::optional<std::string>> payroll_source_first_month(db::Db& db, std::string_view source_key);

// GET /api/payroll/sources: {"ok":true,"sources":[…]}, at most 20 versions per source key
// (active first, then pending, then superseded, then revoked, newest first within each), listed
// by key and newest first.
base::Outcome<base::Document> payroll_sources_json(db::Db& db);

// The version's `applicable_from`; a missing row or a value that is not text is the database
// layer's error.
base::Outcome<std::string> source_applicable_from(db::Db& db, std::int64_t version_id);

}  // namespace payroll
