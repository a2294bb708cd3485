#include "backup_restore/collection_hold.h"

#include "db/settings.h"

namespace backup_restore {

db::Result<bool> collection_hold_active(db::Db& db) {
  auto v = db::read_app_setting(db, "restore_collection_hold");
  if (!v) return std::unexpected(v.error());
  return v->has_value() && **v == "1";
}

std::atomic<bool>& collection_hold_flag() {
  static std::atomic<bool> hold{false};
  return hold;
}

}  // namespace backup_restore
