#include "support/template_db.h"

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <mutex>
#include <string>

#include "schema/open.h"

namespace testing_support {
namespace {

class DatabaseTemplate;
DatabaseTemplate& database_template();

// The template: made on first use inside its own temporary folder, whose removal is left to the
// process end. A failure to make it leaves every open to create its file as the product does.
class DatabaseTemplate {
 public:
  void remove_folder() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Copies the template to `path`; nothing when the template could not be made or copied.
  void place(const std::string& path) {
    std::call_once(made_, [this] { make(); });
    if (file_.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec)) return;
    std::filesystem::copy_file(file_, path, ec);
    if (ec) std::filesystem::remove(path, ec);
  }

 private:
  void make() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvi-template-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    std::atexit([] { database_template().remove_folder(); });
    const std::string file = (dir_ / "template.sqlite").string();
    auto db = schema::open_db(file);  // the maker skips it: no file exists to copy yet
    if (!db) return;
    // The whole file in the main file, so that a plain copy carries it.
    if (!db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) return;
    file_ = file;
  }

  std::once_flag made_;
  std::filesystem::path dir_;
  std::string file_;
};

// Never destroyed: a detached worker of a test server may still open a database at exit.
DatabaseTemplate& database_template() {
  static DatabaseTemplate* t = new DatabaseTemplate;
  return *t;
}

thread_local bool making_template = false;

}  // namespace

void use_database_template() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    schema::set_new_file_maker_for_tests([](const std::string& path) {
      if (making_template) return;
      making_template = true;
      database_template().place(path);
      making_template = false;
    });
  });
}

}  // namespace testing_support
