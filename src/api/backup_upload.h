// The backup file a console upload carries: the import and the switch read it alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/context.h"

namespace api {

struct BackupUpload {
  std::string name;     // the upload's file name header, percent-decoded, or "backup.sqlite"
  std::string spooled;  // the bytes, when the router spooled the body to a file
};

// The name and, for a spooled body, its bytes; the error text of an unreadable spool file.
std::expected<BackupUpload, std::string> read_backup_upload(const HttpRequest& req);

// The uploaded bytes: the spooled copy or the body kept in memory.
std::string_view upload_bytes(const HttpRequest& req, const BackupUpload& upload);

}  // namespace api
