/*
 * Checks page texts built from templates and values that are computed a single time and then
 * shared. The page tests compare whole strings, so a placeholder left behind or a fragment cut at
 * the wrong tag shows up. The tests of shared values compare addresses, because equal contents
 * would not prove that the first result was kept.
 */
#include "once_values.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/once_cell.h"

namespace {

std::string brand(std::string page) {
  std::string out;
  for (std::size_t at = 0;;) {
    auto hit = page.find("{{BRAND}}", at);
    // When no placeholder is left, hit is npos and substr clamps the huge length to the end of the
    // page, so the tail is copied before the loop breaks.
    out += page.substr(at, hit - at);
    if (hit == std::string::npos) break;
    out += "歐維門禁";
    at = hit + 9;
  }
  return out;
}

// A wrong dialog stands before the terms and a stray div after them. The fragment runs from the
// div inside terms-dialog to that dialog's end, leaving out the heading.
constexpr const char* kPayrollView =
    "<section><dialog id=\"terms-other\"><div class=\"small\">no</div></dialog>"
    "<dialog id=\"terms-dialog\"><h3>使用條款</h3><div class=\"small\">第一條 資料保存</div><p>附註</p></dialog>"
    "<div class=\"small\">later</div></section>";

TEST(LoginPage, CarriesTheTermsOfThePayrollViewAndTheirVersion) {
  const std::string page = once_values::build_login_page(
      "<title>登入｜{{BRAND}}</title><div>{{TERMS}}</div><p>{{TERMS}}</p><em>{{TERMS_VERSION}}</em>", kPayrollView, brand);
  EXPECT_EQ(page,
            "<title>登入｜歐維門禁</title><div><div class=\"small\">第一條 資料保存</div><p>附註</p></div>"
            "<p><div class=\"small\">第一條 資料保存</div><p>附註</p></p><em>2026-11-13</em>");
}

// The third view has a matching div after the dialog closes, which must not be taken for the
// terms.
TEST(LoginPage, WithoutTheTermsDialogTheTermsAreaIsEmpty) {
  for (const char* view : {"<dialog id=\"x\"></dialog>",
                           "<dialog id=\"terms-dialog\"><p>no div</p></dialog>",
                           "<dialog id=\"terms-dialog\"></dialog><div class=\"small\">after</div>"}) {
    EXPECT_EQ(once_values::terms_fragment(view), "");
    EXPECT_EQ(once_values::build_login_page("[{{TERMS}}]{{TERMS_VERSION}}", view, brand), "[]2026-11-13");
  }
}

TEST(WorkbenchPage, PutsTheWorkbenchSectionWithItsScriptIntoTheConsolePage) {
  const std::string page = once_values::build_workbench_page(
      "<section data-view=\"attendance/workbench\"><script>{{WORKBENCH_SCRIPT}}</script></section>",
      "window.attendanceWorkbench={};", "<body>{{BRAND}}<!-- ATTENDANCE_WORKBENCH --></body>", brand);
  EXPECT_EQ(page,
            "<body>歐維門禁<section data-view=\"attendance/workbench\"><script>window.attendanceWorkbench={};</script>"
            "</section></body>");
}

TEST(OnceCell, ConcurrentFirstUsesComputeTheValueOnce) {
  base::OnceCell<std::string> cell;
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      seen[i] = &cell.get_or_init([&] {
        ++computed;
        // Keeps the first computation running long enough for the other threads to arrive while
        // the cell is still empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("page");
      });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(computed.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_FALSE(cell.set("other"));
  EXPECT_EQ(*cell.get(), "page");
}

TEST(UnknownAccountHash, IsOneArgon2idHashOfTheDecoyText) {
  const std::string& hash = once_values::unknown_account_hash();
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  const std::string decoy = "missing-user-decoy-value";
  // argon2_verify takes salt and cost from the encoded text, so a fresh salt in each process does
  // not disturb the check.
  EXPECT_EQ(argon2_verify(hash.c_str(), decoy.data(), decoy.size(), Argon2_id), ARGON2_OK);
  EXPECT_EQ(&once_values::unknown_account_hash(), &hash);
}

TEST(ChildProcessJob, IsCreatedOnceForTheProcess) {
  const auto& job = once_values::child_process_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(&once_values::child_process_job(), &job);
}

}  // namespace
