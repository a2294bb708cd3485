/*
 * Checks that the console page put together from compiled-in parts matches the part table in
 * content and order. The template's part lines are read back and compared with the table, and the
 * assembled page is then searched for blocks rebuilt from that same table. Small lookup functions
 * stand in for the real files where the replacement rules and the failure on an unknown name are
 * tested. The finished page is searched for leftover markers and for the text that replaces them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console_page.h"
#include "console/ui_files.h"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string trimmed(std::string s) {
  const auto a = s.find_first_not_of(" \t\r");
  const auto b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

TEST(ConsolePage, TemplateNamesEveryPartOnceInTableOrderAndEveryPartIsCompiledIn) {
  auto tpl = console::ui_file(console::kIndexTemplateName);
  ASSERT_TRUE(tpl);
  std::vector<std::string> named;
  for (const auto& line : lines_of(*tpl)) {
    const std::string t = trimmed(line);
    // The prefix has 10 characters and the closing " -->" has 4, so "<!-- PART x -->", 15 long,
    // gives substr(10, 1), which is "x".
    if (t.rfind("<!-- PART ", 0) == 0) named.push_back(t.substr(10, t.size() - 10 - 4));
  }
  EXPECT_EQ(named, std::vector<std::string>(console::INDEX_PARTS.begin(), console::INDEX_PARTS.end()));
  for (auto name : console::INDEX_PARTS) EXPECT_TRUE(console::ui_file(name)) << name;
}

TEST(ConsolePage, AssembledPageHasNoPartLineAndScriptsInTableOrder) {
  const std::string& page = console::build_index_page();
  for (const auto& line : lines_of(page)) EXPECT_NE(trimmed(line).rfind("<!-- PART ", 0), 0u) << line;

  std::string scripts;
  // The scripts start at index 8 of the table; joined with nothing between them they must equal
  // the page's one script block.
  for (std::size_t i = 8; i < console::INDEX_PARTS.size(); ++i) scripts += console::index_part(console::INDEX_PARTS[i]);
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(page.find("<script>\n" + scripts + "</script>"), std::string::npos);
  // Table order decides, not the number in the file name: 21_members.js stands before 20_boot.js,
  // which must come last.
  EXPECT_EQ(console::INDEX_PARTS[37], "ui/js/21_members.js");
  EXPECT_EQ(console::INDEX_PARTS.back(), "ui/js/20_boot.js");
  EXPECT_NE(page.find("<style>\n" + std::string(console::index_part("ui/styles.css")) + "</style>"), std::string::npos);
}

TEST(ConsolePage, PartLineIsReplacedWithoutItsIndentOrLineFeed) {
  auto lookup = [](std::string_view name) -> std::optional<std::string_view> {
    if (name == "x") return std::string_view("X1\nX2");
    return std::nullopt;
  };
  // The marker's indent, trailing spaces and line feed all go, so "b" follows "X2" directly; a
  // marker on a last line without a line feed is replaced too.
  EXPECT_EQ(console::assemble_parts("a\n   <!-- PART x -->  \nb\n<!-- PART x -->", lookup), "a\nX1\nX2b\nX1\nX2");
  EXPECT_EQ(console::assemble_parts("<!-- PART x --> tail\n<!--PART x -->\n", lookup), "<!-- PART x --> tail\n<!--PART x -->\n");
}

TEST(ConsolePageDeathTest, UnknownPartStopsTheProgram) {
  auto none = [](std::string_view) -> std::optional<std::string_view> { return std::nullopt; };
  // The statement runs in a child process, and its error output must contain "INDEX_PARTS".
  EXPECT_DEATH(console::assemble_parts("<!-- PART ui/missing.js -->\n", none), "INDEX_PARTS");
}

TEST(ConsolePage, ServedPageHasTheBrandEverywhereAndNoMarkerLeft) {
  EXPECT_EQ(console::apply_brand_template("<title>{{BRAND}}</title>{{TAGLINE}}{{BRAND}}"),
            "<title>Orvi Access</title>智慧門禁與人員管理Orvi Access");
  const std::string& page = console::console_page();
  for (const char* marker : {"{{BRAND}}", "{{TAGLINE}}", "{{ICON}}", "<!-- ATTENDANCE_WORKBENCH -->", "{{WORKBENCH_SCRIPT}}", "<!-- PART "})
    EXPECT_EQ(page.find(marker), std::string::npos) << marker;
  EXPECT_NE(page.find(console::kIconLink), std::string::npos);
  EXPECT_NE(page.find("<title>Orvi Access</title>"), std::string::npos);
  EXPECT_NE(page.find("智慧門禁與人員管理"), std::string::npos);
  EXPECT_NE(page.find("data-view=\"log/list\""), std::string::npos);
  EXPECT_EQ(&page, &console::console_page());  // built once
}

}  // namespace
