/*
 * Pins the text that the login and workbench page builders make from small templates, then
 * searches the served login page for leftover markers. The builder tests pass in brand() as the
 * last step of filling a page, so the product name in their expected text comes from here. Terms
 * are cut out of a view's HTML, and the views below are shaped to catch a cut taken from the wrong
 * dialog.
 */
#include "console/once_pages.h"

#include <gtest/gtest.h>

#include "console/console_page.h"

namespace {

// Copies the text between markers and skips 9 characters, the length of the marker, after each
// hit. After the last hit the count passed to substr is larger than what is left, so substr stops
// at the end of the page.
std::string brand(std::string page) {
  std::string out;
  for (std::size_t at = 0;;) {
    auto hit = page.find("{{BRAND}}", at);
    out += page.substr(at, hit - at);
    if (hit == std::string::npos) break;
    out += "歐維門禁";
    at = hit + 9;
  }
  return out;
}

// The same div class also stands in a dialog before the terms and in the section after them, so a
// search by class alone would pick up the wrong text.
constexpr const char* kPayrollView =
    "<section><dialog id=\"terms-other\"><div class=\"small\">no</div></dialog>"
    "<dialog id=\"terms-dialog\"><h3>使用條款</h3><div class=\"small\">第一條 資料保存</div><p>附註</p></dialog>"
    "<div class=\"small\">later</div></section>";

TEST(LoginPage, CarriesTheTermsOfThePayrollViewAndTheirVersion) {
  const std::string page = console::build_login_page(
      "<title>登入｜{{BRAND}}</title><div>{{TERMS}}</div><p>{{TERMS}}</p><em>{{TERMS_VERSION}}</em>", kPayrollView, brand);
  EXPECT_EQ(page,
            "<title>登入｜歐維門禁</title><div><div class=\"small\">第一條 資料保存</div><p>附註</p></div>"
            "<p><div class=\"small\">第一條 資料保存</div><p>附註</p></p><em>2026-11-13</em>");
}

TEST(LoginPage, WithoutTheTermsDialogTheTermsAreaIsEmpty) {
  // In turn: no dialog with the terms id, a terms dialog without the div, and a div that begins
  // only after the terms dialog has closed.
  for (const char* view : {"<dialog id=\"x\"></dialog>",
                           "<dialog id=\"terms-dialog\"><p>no div</p></dialog>",
                           "<dialog id=\"terms-dialog\"></dialog><div class=\"small\">after</div>"}) {
    EXPECT_EQ(console::terms_fragment(view), "");
    EXPECT_EQ(console::build_login_page("[{{TERMS}}]{{TERMS_VERSION}}", view, brand), "[]2026-11-13");
  }
}

TEST(WorkbenchPage, PutsTheWorkbenchSectionWithItsScriptIntoTheConsolePage) {
  const std::string page = console::build_workbench_page(
      "<section data-view=\"attendance/workbench\"><script>{{WORKBENCH_SCRIPT}}</script></section>",
      "window.attendanceWorkbench={};", "<body>{{BRAND}}<!-- ATTENDANCE_WORKBENCH --></body>", brand);
  EXPECT_EQ(page,
            "<body>歐維門禁<section data-view=\"attendance/workbench\"><script>window.attendanceWorkbench={};</script>"
            "</section></body>");
}

// The login page is read before any session: its icon comes with it, so the browser asks for
// none at an address the session gate would refuse.
TEST(LoginPage, ServedPageCarriesItsIconAndNoMarker) {
  const std::string& page = console::login_page();
  EXPECT_NE(page.find(console::kIconLink), std::string::npos);
  for (const char* marker : {"{{BRAND}}", "{{ICON}}", "{{TERMS}}", "{{TERMS_VERSION}}"})
    EXPECT_EQ(page.find(marker), std::string::npos) << marker;
}

}  // namespace
