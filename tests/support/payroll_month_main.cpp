// A payroll month ready to calculate, as a program for the console's browser flows:
//   orvi-payroll-month <database> <YYYY-MM>
// Two staff (positions 1 and 2) with pay profiles, the seven official tables approved, the
// month's attendance closed, one item of unknown origin (position 2) and one allowance
// (position 1). Prints the identity ids of the two positions on one line.
#include <iostream>
#include <string>

#include "schema/open.h"
#include "support/payroll_month.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvi-payroll-month <database> <YYYY-MM>\n";
    return 2;
  }
  auto db = schema::open_db(argv[1]);
  if (!db) {
    std::cerr << db.error().display() << '\n';
    return 1;
  }
  testing_support::PayrollMonth month(*db, argv[2]);
  month.activate_tables();
  const std::int64_t first = month.staff(1, "王小明", "2020-01-01");
  const std::int64_t second = month.staff(2, "=SUM(A1)", "2020-01-01");
  month.profile({.user_no = 1, .effective_from = "2020-01-01", .base_salary = 36'000});
  month.profile({.user_no = 2, .effective_from = "2020-01-01"});
  month.item({.user_no = 2, .label = "舊系統津貼", .amount = 1'000, .origin = "unknown"});
  month.item({.user_no = 1, .label = "交通津貼", .amount = 800});
  month.close({});
  std::cout << first << ' ' << second << std::endl;
  return 0;
}
