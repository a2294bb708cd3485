// The status lines our answers use, the text after "HTTP/1.1 ": one copy for the console's
// answers and for the branch door, which writes its own on the raw connection.
#pragma once

#include <string_view>

namespace net {

inline constexpr std::string_view kStatusOk = "200 OK";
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

}  // namespace net
