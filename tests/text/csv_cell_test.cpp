#include "text/csv_cell.h"

#include <gtest/gtest.h>

namespace {

// What a spreadsheet program shows of a guarded cell is what the import takes: the guard goes
// exactly where the export puts one, and an apostrophe a person typed stays.
TEST(CsvCell, TheImportDropsTheGuardOnlyWhereTheExportPutsOne) {
  // A value that begins with an apostrophe is guarded as well, so that neither is taken for the
  // other.
  for (const char* value : {"+886912345678", "-7", "=SUM(A1)", "@x", " -5", "\tx", "\rx", "'", "'abc", "it's", "",
                            "'+886912345678", "''", "'-3樓", "'@home"}) {
    const std::string written = text::quote_csv_cell(value);
    const std::string cell = written.starts_with('"') ? written.substr(1, written.size() - 2) : written;
    EXPECT_EQ(text::drop_csv_guard(cell), value) << value;
  }
  EXPECT_EQ(text::quote_csv_cell("'abc"), "''abc");
  // What a person typed and no export wrote.
  EXPECT_EQ(text::drop_csv_guard("'abc"), "'abc");
  EXPECT_EQ(text::drop_csv_guard("'"), "'");
}

}  // namespace
