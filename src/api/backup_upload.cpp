/*
 * Names an uploaded backup from a request header, whose percent-encoding lets the name carry
 * characters, such as Chinese ones, that plain ASCII cannot.
 */
#include "api/backup_upload.h"

#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kUploadNameHeader = "x-backup-filename";
constexpr std::string_view kDefaultUploadName = "backup.sqlite";

}  // namespace

std::string backup_upload_name(const HttpRequest& req) {
  return req.has_header(kUploadNameHeader) ? http::percent_decode(req.header(kUploadNameHeader))
                                           : std::string(kDefaultUploadName);
}

}  // namespace api
