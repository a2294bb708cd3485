#include "members/member_settings.h"

namespace members {

// Filled by members and visitor passes: until then these are the terms of the default settings.
base::json::Value member_terms(db::Db&) {
  base::json::Object terms;
  terms["expire"] = "到期日";
  terms["join"] = "入會日";
  terms["member"] = "會員";
  terms["plan"] = "會員方案";
  return base::json::Value(std::move(terms));
}

}  // namespace members
