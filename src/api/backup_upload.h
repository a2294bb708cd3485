// The backup file a console upload carries: the import and the switch read it alike.
#pragma once

#include <string>
#include <string_view>

#include "api/context.h"
#include "backup_restore/backup_catalogue.h"

namespace api {

// The upload's file name header, percent-decoded, or "backup.sqlite".
std::string backup_upload_name(const HttpRequest& req);

// `use(upload)` with the uploaded bytes: the body kept in memory, or the file the router spooled
// it to (a backup_restore::UploadedFile, copied by its reader without being read into memory).
template <class Use>
auto with_backup_upload(const HttpRequest& req, Use&& use) {
  if (req.body_file) return use(backup_restore::UploadedFile{req.body_file->path(), req.body_file->size()});
  return use(std::string_view(req.body_bytes));
}

}  // namespace api
