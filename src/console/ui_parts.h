// The console texts that the program carries (compiled in from ui/), and the brand applied to a
// page: what the once-built pages are made of.
#pragma once

#include <string>

namespace console {

// Texts of the console that the program carries, and the brand applied to a page.
std::string login_template();
std::string views_payroll();
std::string index_page();
std::string apply_brand(std::string page);

}  // namespace console
