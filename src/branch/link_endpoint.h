// The branch hosts' door at the head office, on the tunnel port: one HTTP/1.1 request, either a
// pairing (POST /branch/v1/pair) or the upgrade of a live link (GET /branch/v1/link).
#pragma once

#include <string_view>

#include "base/json.h"
#include "db/connect.h"

namespace branch {

inline constexpr std::string_view kNotFoundText = "Not found";
inline constexpr std::string_view kTooLargeText = "too large";
inline constexpr std::string_view kBadCodeText = "配對碼錯誤或已過期";
inline constexpr std::string_view kBranchDisabledText = "這家分店已停用，請總公司先啟用";
inline constexpr std::string_view kBadTokenText = "分店權杖無效，請重新配對";
inline constexpr std::string_view kNeedWebSocketText = "需要 WebSocket";
inline constexpr std::string_view kTooManyLinksText = "分店連線數已達上限";

inline constexpr std::size_t kMaxHeadBytes = 16384;
inline constexpr std::size_t kMaxPairBody = 4096;

// Status line, the fixed JSON head, any extra header lines (each ended by CR LF) and the body; a
// failed write is ignored.
void write_json_answer(int fd, std::string_view status, const base::json::Value& body,
                       std::string_view extra_headers = {});

// Serves one branch request on the socket and always closes it (after the link ends, for a link).
void branch_link_endpoint(int fd, const db::Connect& connect, bool link_allowed);

}  // namespace branch
