// The CSV splitter of people tables: cells and rows as the text gives them, within the bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "people_import/people_csv.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows split(std::string_view text) {
  auto table = people_import::parse_people_csv(text);
  EXPECT_TRUE(table) << table.error().text;
  Rows out;
  if (!table) return out;
  for (const auto& row : *table) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < row.size(); ++i) cells.emplace_back(row.cell(i));
    out.push_back(cells);
  }
  return out;
}

TEST(PeopleCsv, CellsAndRowsAsTheTextGivesThem) {
  EXPECT_EQ(split("\xEF\xBB\xBF\xEF\xBB\xBF" "a,\"b,\"\"c\"\"\r\nd\"x, e \r\n\"\"\nz"),
            (Rows{{"a", "b,\"c\"\r\ndx", " e "}, {""}, {"z"}}));
  // A quote opens a quoted part only at the start of a cell; text after the closing quote stays.
  EXPECT_EQ(split("x\"y\",\"z\"w"), (Rows{{"x\"y\"", "zw"}}));
  // Line ends of every kind; a last line needs none, and a final line end adds no row.
  EXPECT_EQ(split("a\rb\r\nc\nd"), (Rows{{"a"}, {"b"}, {"c"}, {"d"}}));
  EXPECT_EQ(split("a,\n"), (Rows{{"a", ""}}));
  // Blank rows between rows keep their place as one empty cell; blank rows at the end go.
  EXPECT_EQ(split("a\n , \n\nb\n\n \n,\n"), (Rows{{"a"}, {""}, {""}, {"b"}}));
  EXPECT_EQ(split(" \n\n"), Rows{});
  EXPECT_EQ(people_import::parse_people_csv("a\n\"b").error().text, "CSV 引號未成對，請修正檔案後再匯入");
  EXPECT_EQ(people_import::parse_people_csv(std::string(256, ',') + "\n").error().text, "第 1 列超過 256 欄，請刪除多餘欄位");
  EXPECT_EQ(split("a" + std::string(255, ',')).at(0).size(), 256u);
}

TEST(PeopleCsv, TheRowBoundStopsAtTheFirstRowBeyondIt) {
  std::string text(50000, '\n');
  text += "a\n";
  EXPECT_EQ(people_import::parse_people_csv(text).value().size(), 50001u);
  EXPECT_EQ(people_import::parse_people_csv("\n" + text).error().text, "單次最多匯入 50,000 位人員");
  // Blank rows after the last row with content are only counted, however many.
  EXPECT_EQ(people_import::parse_people_csv(text + std::string(1000000, '\n')).value().size(), 50001u);
}

TEST(PeopleCsv, TheHeaderAloneDecidesWhetherATableSetsAccess) {
  EXPECT_EQ(people_import::normalize_header(" \xEF\xBB\xBF Name\t"), "name");
  for (const char* table : {"name,Policy_Group\n", "name,x_policy_y\n", "\"name\n\",policy_mode\n", "name,DOOR_GROUP",
                            "name,access_mode\n", "name, time_zone \n", "\n , \nname,policy_mode\n"})
    EXPECT_TRUE(people_import::table_sets_access(table)) << table;
  for (const char* table : {"name,emp_id\nA,policy_mode\n", "name,door_groups\n", "name,time zone\n", "",
                            "\"name,policy_mode\n"})
    EXPECT_FALSE(people_import::table_sets_access(table)) << table;
}

}  // namespace
