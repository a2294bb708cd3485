#include "attendance/self_month.h"

namespace attendance {

// Filled by the employee month view: until then the month cannot be read, and its readers leave
// it out.
std::expected<std::string, std::string> serve_self_month(db::Db&, std::uint32_t, std::string_view) {
  return std::unexpected(std::string("尚未提供"));
}

}  // namespace attendance
