// The console texts that the once-built pages take, from the files compiled in from ui/.
#include "host_services.h"
#include "web/console_page.h"
#include "web/ui_files.h"

namespace ui_parts {
namespace {
std::string file_text(std::string_view name) { return std::string(web::ui_file(name).value_or("")); }
}  // namespace

// The template of the sign-in page.
std::string login_template() { return file_text("ui/login.html"); }
std::string views_payroll() { return file_text("ui/views_payroll.html"); }
// The attendance workbench comes with its own subsystem; until then both texts are empty.
std::string workbench_view() { return {}; }
std::string workbench_script() { return {}; }
std::string index_page() { return web::build_index_page(); }
std::string apply_brand(std::string page) { return web::apply_brand_template(page); }

}  // namespace ui_parts
