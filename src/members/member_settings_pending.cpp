#include "members/member_settings.h"

namespace members {

// Filled by members and visitor passes: until then these are the terms of the default settings.
base::json::Value member_terms(db::Db&) { return *default_member_settings().find("terms"); }

}  // namespace members
