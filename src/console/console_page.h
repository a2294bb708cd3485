// The console page: one HTML page assembled once per process from the files under ui/, with
// the brand filled in.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The parts the index template may name, in page order.
inline constexpr std::array<std::string_view, 56> INDEX_PARTS = {
    "ui/styles.css",          "ui/views_shell.html",      "ui/views_people.html",   "ui/views_access.html",
    "ui/views_attendance.html", "ui/views_system.html",   "ui/views_members.html",  "ui/views_payroll.html",
    "ui/js/01_core.js",       "ui/js/02_nav.js",          "ui/js/03_data.js",       "ui/js/04_people.js",
    "ui/js/05_enroll.js",     "ui/js/06_batch.js",        "ui/js/07_devices.js",    "ui/js/08_log.js",
    "ui/js/09_sync.js",       "ui/js/09b_payprofile.js",  "ui/js/10_groups.js",     "ui/js/11_times.js",
    "ui/js/12_holidays.js",   "ui/js/13_lifts.js",        "ui/js/14_org.js",        "ui/js/15_params.js",
    "ui/js/16_auto_open.js",  "ui/js/17_bell_duty.js",    "ui/js/18_remote.js",     "ui/js/19_accounts.js",
    "ui/js/19b_switch.js",    "ui/js/19c_punch_export.js", "ui/js/21_members.js",   "ui/js/22_rosters.js",
    "ui/js/23_day_board.js",  "ui/js/24_leave_balances.js", "ui/js/25_month_check.js", "ui/js/26_attendance_policy.js",
    "ui/js/27_requests.js",   "ui/js/28_home.js",         "ui/js/29_wizard.js",       "ui/js/30_inbox.js",
    "ui/js/31_team_month.js", "ui/js/32_self_month.js",   "ui/js/33_payroll_review.js", "ui/js/34_payroll_items.js",
    "ui/js/35_payslips.js",   "ui/js/36_backup.js",       "ui/js/36b_cloud_backup.js", "ui/js/37_updates.js",
    "ui/js/38_lan.js",        "ui/js/39_notify.js",       "ui/js/39b_self_service.js", "ui/js/40_cloud.js",
    "ui/js/41_branches.js",   "ui/js/42_branch_host.js", "ui/js/43_fingerprints.js", "ui/js/20_boot.js",
};

inline constexpr std::string_view kIndexTemplateName = "ui/index.html";
inline constexpr std::string_view kPartLinePrefix = "<!-- PART ";
inline constexpr std::string_view kPartLineSuffix = " -->";
inline constexpr std::string_view kWorkbenchMarker = "<!-- ATTENDANCE_WORKBENCH -->";
inline constexpr std::string_view kWorkbenchScriptMarker = "{{WORKBENCH_SCRIPT}}";
// The attendance workbench's view template (holding the script marker) and its script.
inline constexpr std::string_view kWorkbenchViewName = "ui/workbench_view.html";
inline constexpr std::string_view kWorkbenchScriptName = "ui/workbench.js";
inline constexpr std::string_view kBrandName = "Orvi Access";
inline constexpr std::string_view kBrandTagline = "智慧門禁與人員管理";

// Replaces each part line of `template_text` (a line that, trimmed, is "<!-- PART name -->")
// by the text of `name` as `lookup` finds it, line feed included. An unknown name stops the
// program: the template and the table are fixed at build time.
using PartLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
std::string assemble_parts(std::string_view template_text, const PartLookup& lookup);

// The index page: the compiled-in template with every part in place; built on first use.
const std::string& build_index_page();

// "{{BRAND}}" and "{{TAGLINE}}" filled in.
std::string apply_brand_template(std::string_view page);

// The page served at GET /: the index page with the attendance workbench view in place of its
// marker line and the brand applied last; built on first use.
const std::string& console_page();

// The text of one INDEX_PARTS entry (empty for a name outside the table).
std::string_view index_part(std::string_view name);

}  // namespace console
