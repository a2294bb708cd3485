#include "attendance/request_lists.h"

namespace attendance {

// Filled by the attendance requests: until then the lists cannot be read, and the home page
// leaves their blocks out.
db::Result<std::string> self_request_list(db::Db&, std::uint32_t) {
  return std::unexpected(db::invalid_parameter("尚未提供"));
}

db::Result<std::string> list_request_inbox(db::Db&, std::int64_t, std::uint64_t, std::string_view, std::string_view) {
  return std::unexpected(db::invalid_parameter("尚未提供"));
}

}  // namespace attendance
