/*
 * Takes the build's macros and hands them out as views of string literals, which stay valid for
 * the whole run. A macro that is not defined stops the build, and so does an address of the wrong
 * shape. The three key texts are not checked here; a malformed central key shows up when it is
 * decoded.
 */
#include "cloud/cloud_build.h"

#ifndef ORVI_CLOUD_BASE_URL
#error "the build passes ORVI_CLOUD_BASE_URL"
#endif
#ifndef ORVI_CENTRAL_PUBLIC_KEY
#error "the build passes ORVI_CENTRAL_PUBLIC_KEY"
#endif
#ifndef ORVI_UPDATE_SIGNING_KEY
#error "the build passes ORVI_UPDATE_SIGNING_KEY"
#endif
#ifndef ORVI_DEVELOPMENT_KEY
#error "the build passes ORVI_DEVELOPMENT_KEY"
#endif
#ifndef ORVI_CENTRAL_ORIGIN
#error "the build passes ORVI_CENTRAL_ORIGIN"
#endif

namespace cloud {
namespace {

constexpr std::string_view kProductionBaseUrl = ORVI_CLOUD_BASE_URL;
// Request paths start with "/" and are appended directly, so a trailing one here would be doubled.
static_assert(kProductionBaseUrl.starts_with("https://") && kProductionBaseUrl.size() > 8 &&
                  !kProductionBaseUrl.ends_with("/"),
              "ORVI_CLOUD_BASE_URL must be an https origin without a trailing /");

constexpr std::string_view kCentralOrigin = ORVI_CENTRAL_ORIGIN;
static_assert(kCentralOrigin.starts_with("https://") && !kCentralOrigin.ends_with("/"),
              "ORVI_CENTRAL_ORIGIN must be an https origin without a trailing /");

}  // namespace

std::string_view production_base_url() { return kProductionBaseUrl; }
std::string_view central_public_key_text() { return ORVI_CENTRAL_PUBLIC_KEY; }
std::string_view update_signing_key_text() { return ORVI_UPDATE_SIGNING_KEY; }
std::string_view development_key_text() { return ORVI_DEVELOPMENT_KEY; }
std::string_view central_backoffice_origin() { return kCentralOrigin; }

}  // namespace cloud
