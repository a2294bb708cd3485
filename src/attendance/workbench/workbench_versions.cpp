/*
 * Turns a request document into a checked version and appends it to the versions table. Reading
 * needs no database: it parses the payload by kind, validates it and writes it out anew, so what
 * gets stored is text made here and not the text received. Saving first compares the revision,
 * then checks the family, inserts the row and finally raises the revision together with its audit
 * entry. A refusal can come after a row has been written, which is why the caller's transaction
 * must roll back.
 */
#include "attendance/workbench/workbench_versions.h"

#include <fmt/format.h>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_plan.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_shift.h"

namespace attendance {
namespace {

constexpr std::string_view kFamilyExistsSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_wb_versions WHERE family=?1 AND kind=?2)";
constexpr std::string_view kInsertVersionSql =
    "INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kFoundFamilySql = "UPDATE attendance_wb_versions SET family=?1 WHERE id=?1";
constexpr std::string_view kVersionTargetText = "kind={};version={}";

// Only an integer literal counts; text such as "12" is no number here.
std::optional<std::int64_t> integer_member(const base::json::Value& doc, std::string_view name) {
  const base::json::Value* v = doc.find(name);
  // A missing member and one that is no integer look the same to the caller; the read error is
  // dropped.
  if (!v) return std::nullopt;
  auto n = read_json_i64(*v, name);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

base::Outcome<VersionRequest> read_version_request(const base::json::Value& doc, std::string_view kind) {
  static const base::json::Value kNull;
  const base::json::Value* payload = doc.find("payload");
  // An absent payload goes through the same reader as any other value, so the refusal comes from
  // there. The static keeps the pointer valid.
  if (!payload) payload = &kNull;

  VersionRequest out;
  out.kind = std::string(kind);
  out.family = integer_member(doc, "family");
  out.revision = integer_member(doc, "revision").value_or(-1);
  // Every kind other than the shift kind is read as a plan, so `kind` must be settled by the
  // caller.
  if (kind == kShiftVersionKind) {
    auto shift = shift_from_json(*payload);
    if (!shift) return std::unexpected(std::move(shift.error()));
    if (auto valid = validate_shift(*shift); !valid) return std::unexpected(std::move(valid.error()));
    out.name = shift->name;
    out.payload = write_shift_payload(*shift);
  } else {
    auto plan = plan_from_json(*payload);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (auto valid = validate_plan(*plan); !valid) return std::unexpected(std::move(valid.error()));
    out.name = plan->name;
    out.payload = write_plan_payload(*plan);
  }
  return out;
}

base::Outcome<VersionSaved> save_workbench_version(db::Db& db, const VersionRequest& request,
                                                   std::int64_t actor) {
  // Compared before anything is written; holding the immediate transaction keeps another writer
  // from changing the revision between this check and the bump.
  if (auto current = check_workbench_revision(db, request.revision); !current)
    return std::unexpected(std::move(current.error()));
  if (request.family) {
    // The kind is part of the test, so a plan cannot be appended to a family of shifts.
    auto exists = db.query_int(kFamilyExistsSql, *request.family, request.kind);
    if (!exists) return db::refused(exists.error());
    if (exists->value_or(0) == 0) return base::refuse(base::RefusalKind::not_found, kVersionFamilyMissingText);
  }
  // A new family is inserted with 0 for now, because its number is the row's own id, known only
  // after the insert.
  if (auto added = db.run(kInsertVersionSql, request.family.value_or(0), request.kind, request.name, request.payload,
                          actor);
      !added)
    return db::refused(added.error());
  // Read straight after the insert, since any later insert on this connection would replace it. A
  // founding row with id 7 then gets family 7.
  const std::int64_t id = db.last_insert_rowid();
  if (!request.family)
    if (auto founded = db.run(kFoundFamilySql, id); !founded) return db::refused(founded.error());
  auto revision = bump_workbench_revision(db, actor, kVersionAuditAction, fmt::format(kVersionTargetText, request.kind, id));
  if (!revision) return std::unexpected(std::move(revision.error()));
  return VersionSaved{id, *revision};
}

}  // namespace attendance
