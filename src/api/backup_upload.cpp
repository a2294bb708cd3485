#include "api/backup_upload.h"

#include "http/body_spool.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kUploadNameHeader = "x-backup-filename";
constexpr std::string_view kDefaultUploadName = "backup.sqlite";

}  // namespace

std::expected<BackupUpload, std::string> read_backup_upload(const HttpRequest& req) {
  BackupUpload upload{.name = req.has_header(kUploadNameHeader) ? http::percent_decode(req.header(kUploadNameHeader))
                                                                : std::string(kDefaultUploadName)};
  if (req.body_file) {
    auto bytes = http::read_spooled_body(*req.body_file);
    if (!bytes) return std::unexpected(bytes.error().message);
    upload.spooled = std::move(*bytes);
  }
  return upload;
}

std::string_view upload_bytes(const HttpRequest& req, const BackupUpload& upload) {
  return req.body_file ? std::string_view(upload.spooled) : std::string_view(req.body_bytes);
}

}  // namespace api
