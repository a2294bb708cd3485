// The pages built once per process, on first use, and then shared read-only by every thread:
// the login page with the terms, and the console page with the attendance workbench.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace console {

using Brand = std::function<std::string(std::string)>;

// The terms text of the payroll view's terms dialog (from its first `<div class="small"` up
// to "</dialog>"), or empty when the dialog is not found.
std::string terms_fragment(std::string_view views_payroll);

// The login template with the terms fragment and version (the one the sign-in accepts) filled in,
// then branded.
std::string build_login_page(std::string_view login_template, std::string_view views_payroll, const Brand& brand);

// The console page with the workbench view (its script filled in) in place of
// "<!-- ATTENDANCE_WORKBENCH -->", then branded.
std::string build_workbench_page(std::string_view workbench_view, std::string_view workbench_script,
                                 std::string_view index_page, const Brand& brand);

const std::string& login_page();

}  // namespace console
