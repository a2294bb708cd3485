// The console texts that the once-built pages take, from the files compiled in from ui/.
#include "console/ui_parts.h"
#include "console/console_page.h"
#include "console/ui_files.h"

namespace console {
namespace {
std::string file_text(std::string_view name) { return std::string(console::ui_file(name).value_or("")); }
}  // namespace

// The template of the sign-in page.
std::string login_template() { return file_text("ui/login.html"); }
std::string views_payroll() { return file_text("ui/views_payroll.html"); }
std::string index_page() { return console::build_index_page(); }
std::string apply_brand(std::string page) { return console::apply_brand_template(page); }

}  // namespace console
