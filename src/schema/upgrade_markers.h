// One-shot data migrations: each is guarded by an `app_settings` row named after it, so it runs
// on the first open that knows it and never again. The marker commits with the migration's
// work or not at all (both run inside the open's migration transaction).
#pragma once

#include <functional>
#include <string_view>

#include "db/sqlite.h"

namespace schema {

inline constexpr std::string_view kAuthPermissionsCompatV1 = "auth_permissions_compat_v1";
inline constexpr std::string_view kAuthAdminPayrollDefaultV1 = "auth_admin_payroll_default_v1";
inline constexpr std::string_view kAuthGroupsV1 = "auth_groups_v1";
inline constexpr std::string_view kAuthGroupsV2 = "auth_groups_v2";
inline constexpr std::string_view kAuthDevicesV1 = "auth_devices_v1";
inline constexpr std::string_view kAuthRemoteV1 = "auth_remote_v1";
inline constexpr std::string_view kAuthGroupsV3 = "auth_groups_v3";
inline constexpr std::string_view kAccessLogSeqV1 = "access_log_seq_v1";
inline constexpr std::string_view kSingleFactorDefaultsV1 = "person_auth_single_factor_defaults_v1";
inline constexpr std::string_view kApprovalV1 = "approval_v1";
inline constexpr std::string_view kApprovalV2 = "approval_v2";
inline constexpr std::string_view kLeaveDaysBackfillV1 = "attendance_leave_days_backfill_v1";
inline constexpr std::string_view kPayrollItemOriginV1 = "payroll_item_origin_v1";
inline constexpr std::string_view kPersonLinkBackfillV1 = "person_link_backfill_v1";

inline constexpr std::string_view kAllMarkers[] = {
    kAuthPermissionsCompatV1, kAuthAdminPayrollDefaultV1, kAuthGroupsV1,      kAuthGroupsV2,
    kAuthDevicesV1,           kAuthRemoteV1,              kAuthGroupsV3,      kAccessLogSeqV1,
    kSingleFactorDefaultsV1,  kApprovalV1,                kApprovalV2,        kLeaveDaysBackfillV1,
    kPayrollItemOriginV1,     kPersonLinkBackfillV1,
};

enum class MarkerForm {
  PendingThenApplied,  // written 'pending', set to 'applied' after the body
  AppliedFirst,        // written 'applied' before the body
};

// When the marker is absent: writes it, runs `body` if `run_body`, and completes the marker.
// A marker already present, whatever its value, means the migration is done.
db::Status run_once(db::Db& db, std::string_view key, MarkerForm form, bool run_body, const std::function<db::Status()>& body);

// True when every marker row exists, whatever its value.
db::Result<bool> all_markers_present(db::Db& db);

}  // namespace schema
