#include "members/member_settings.h"

#include "db/settings.h"

namespace members {
namespace {

base::json::Value plan(std::string_view id, std::string_view name, int days, int hours, bool active) {
  base::json::Object p;
  p["active"] = active;
  p["days"] = days;
  p["group_id"] = 0;
  if (hours != 0) p["hours"] = hours;
  p["id"] = id;
  p["name"] = name;
  p["zone"] = 0;
  return base::json::Value(std::move(p));
}

}  // namespace

base::json::Value default_member_settings() {
  base::json::Object s;
  base::json::Object terms;
  terms["expire"] = "到期日";
  terms["join"] = "入會日";
  terms["member"] = "會員";
  terms["plan"] = "會員方案";
  s["terms"] = base::json::Value(std::move(terms));
  s["recycle_days"] = 7;
  s["anonymize_days"] = 90;
  s["share_link"] = true;
  s["plans"] = base::json::Array{plan("day", "單次（當天）", 1, 0, true), plan("3day", "三日", 3, 0, true),
                                 plan("month", "月會員", 30, 0, true),   plan("year", "年會員", 365, 0, true),
                                 plan("1h", "1 小時", 1, 1, false),      plan("3h", "3 小時", 1, 3, false)};
  return base::json::Value(std::move(s));
}

base::json::Value load_member_settings(db::Db& db) {
  auto stored = db::read_app_setting(db, kMemberSettingsKey);
  if (!stored || !*stored) return default_member_settings();
  auto parsed = base::json::parse(**stored);
  if (!parsed || !parsed->is_object()) return default_member_settings();
  return std::move(*parsed);
}

}  // namespace members
