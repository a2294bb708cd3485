/*
 * Builds the login page and the workbench page from texts passed in, and keeps the finished login
 * page in login_cell. The terms are cut out of the payroll view, so the login page shows the same
 * wording as the dialog there. Both builders apply the brand last, so it also reaches the inserted
 * texts.
 */
#include "console/once_pages.h"

#include "api/signin_routes.h"
#include "base/once_cell.h"
#include "console/ui_parts.h"

namespace console {
namespace {

constexpr std::string_view kTermsDialog = "id=\"terms-dialog\"";
constexpr std::string_view kTermsStart = "<div class=\"small\"";
constexpr std::string_view kTermsEnd = "</dialog>";
constexpr std::string_view kTermsMarker = "{{TERMS}}";
constexpr std::string_view kTermsVersionMarker = "{{TERMS_VERSION}}";
constexpr std::string_view kWorkbenchScriptMarker = "{{WORKBENCH_SCRIPT}}";
constexpr std::string_view kWorkbenchMarker = "<!-- ATTENDANCE_WORKBENCH -->";

// Copies the stretches between markers into a new string, so inserted text is not searched again.
// The marker must not be empty, or the loop would not end.
std::string replace_all(std::string_view text, std::string_view marker, std::string_view with) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t hit = text.find(marker, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(with);
    at = hit + marker.size();
  }
  out.append(text.substr(at));
  return out;
}

base::OnceCell<std::string> login_cell;

}  // namespace

std::string terms_fragment(std::string_view views_payroll) {
  std::size_t dialog = views_payroll.find(kTermsDialog);
  if (dialog == std::string_view::npos) return {};
  // Searching from the dialog onwards keeps an earlier small-text block from being taken for the
  // terms.
  std::string_view rest = views_payroll.substr(dialog);
  std::size_t start = rest.find(kTermsStart);
  std::size_t end = rest.find(kTermsEnd);
  // A start after the end means the dialog closes before the block found, which then belongs to
  // something later on the page.
  if (start == std::string_view::npos || end == std::string_view::npos || start >= end) return {};
  return std::string(rest.substr(start, end - start));
}

std::string build_login_page(std::string_view login_template, std::string_view views_payroll, const Brand& brand) {
  // The terms go in before the version, so a version marker within the terms text is filled in as
  // well.
  std::string page = replace_all(login_template, kTermsMarker, terms_fragment(views_payroll));
  page = replace_all(page, kTermsVersionMarker, api::kTermsVersion);
  return brand(std::move(page));
}

std::string build_workbench_page(std::string_view workbench_view, std::string_view workbench_script,
                                 std::string_view index_page, const Brand& brand) {
  std::string section = replace_all(workbench_view, kWorkbenchScriptMarker, workbench_script);
  return brand(replace_all(index_page, kWorkbenchMarker, section));
}

const std::string& login_page() {
  return login_cell.get_or_init(
      [] { return build_login_page(login_template(), views_payroll(), apply_brand); });
}

}  // namespace console
