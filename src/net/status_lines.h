// The status lines our answers use, the text after "HTTP/1.1 ", and the few texts that the
// console's answers and the branch door (which writes its own on the raw connection) share: one
// copy for both.
#pragma once

#include <string_view>

namespace net {

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusFound = "302 Found";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusUnauthorized = "401 Unauthorized";
inline constexpr std::string_view kStatusForbidden = "403 Forbidden";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";
inline constexpr std::string_view kStatusServerError = "500 Internal Server Error";
inline constexpr std::string_view kStatusBadGateway = "502 Bad Gateway";
inline constexpr std::string_view kStatusUnavailable = "503 Service Unavailable";
inline constexpr std::string_view kStatusConflict = "409 Conflict";
inline constexpr std::string_view kStatusNotModified = "304 Not Modified";
inline constexpr std::string_view kStatusContentTooLarge = "413 Content Too Large";
inline constexpr std::string_view kStatusTooMany = "429 Too Many Requests";
inline constexpr std::string_view kStatusHeadersTooLarge = "431 Request Header Fields Too Large";
// The branch door's own wording of 413, as its answers have always had it.
inline constexpr std::string_view kStatusPayloadTooLarge = "413 Payload Too Large";

// The server has no room now for one more connection, or one more large upload.
inline constexpr std::string_view kBusyText = "目前連線較忙，請稍後重試";
inline constexpr std::string_view kBusyExtraHeaders = "Retry-After: 2\r\n";
// A header name sent twice: a proxy in front may take the other one.
inline constexpr std::string_view kDuplicateHeaderText = "Duplicate header";

// The body of a 404 for a path nothing serves.
inline constexpr std::string_view kNotFoundText = "Not found";

}  // namespace net
