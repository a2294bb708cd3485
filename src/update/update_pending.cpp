#include "update/update.h"

namespace update {

// Filled by cloud services and updates: no update is looked for or installed yet.
void update_worker(db::Connect) {}

// Filled by cloud services and updates: until then the status cannot be read, and readers leave
// it out.
db::Result<std::string> update_status(db::Db&) { return std::unexpected(db::invalid_parameter("尚未提供")); }

}  // namespace update
