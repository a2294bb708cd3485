/*
 * Creates a uniquely named folder after installing the database template maker, then deletes it
 * with its contents on destruction, discarding errors rather than throwing from the destructor.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <system_error>

#include "support/template_db.h"

namespace testing_support {

TempDir::TempDir() {
  use_database_template();
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvi-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
