#include <algorithm>

#include "access_log/access_log.h"
#include "access_log/query.h"
#include "base/json.h"

namespace access_log {
namespace {

namespace json = base::json;

json::Value row_json(const AccessLogRow& r) {
  return json::Object{
      {"seq", r.seq},
      {"time", r.time},
      {"node", r.node},
      {"user_no", r.user_no},
      {"card", r.card},
      {"name", r.name},
      {"event", r.event},
      {"source_device", r.source_device},
      {"device_name", r.device_name},
      {"source_known", r.source_known},
      {"func_code", r.func_code},
      {"card_assigned", r.card_owner > 0},
      {"card_owner", r.card_owner},
      {"card_owner_name", r.card_owner_name},
      {"reason", r.reason},
      {"origin", r.origin},
      {"id", r.id},
      {"area", r.area},
      {"direction", r.direction},
      {"door_name", r.door_name},
      {"orphan", r.orphan},
      {"alias", r.alias},
      {"emp_id", r.emp_id},
      {"dept", r.dept},
      {"dept_id", r.dept_id},
      {"title", r.title},
      {"kind", r.kind},
  };
}

// Runs `each` on every row of a query without parameters or with the given ones.
template <class F, class... A>
db::Status each_row(db::Db& db, std::string_view sql, F&& each, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
    each(*st);
  }
}

}  // namespace

db::Result<std::string> access_log_page(db::Db& db, const AccessLogFilter& filter, std::uint64_t page) {
  const NormalizedFilter f = normalize_filter(filter);
  // One read transaction, so the numbers of the page agree with the count.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    read.emplace(std::move(*tx));
  }
  auto total = count_rows(db, f);
  if (!total) return std::unexpected(total.error());
  const auto pages = static_cast<std::uint64_t>(std::max<std::int64_t>(1, (*total + kPageSize - 1) / kPageSize));
  const std::uint64_t served = std::clamp<std::uint64_t>(page, 1, pages);
  auto rows = fetch_rows(db, f, kPageSize, static_cast<std::int64_t>(served - 1) * kPageSize, *total);
  if (!rows) return std::unexpected(rows.error());
  json::Array list;
  list.reserve(rows->size());
  for (const AccessLogRow& r : *rows) list.push_back(row_json(r));
  return json::dump(json::Object{{"ok", true},
                                 {"total", *total},
                                 {"page", served},
                                 {"page_size", kPageSize},
                                 {"rows", std::move(list)}});
}

db::Result<std::string> access_log_page_basic(db::Db& db, std::string_view from, std::string_view to,
                                              std::string_view device, std::string_view q, std::string_view origin,
                                              std::uint64_t page, std::int64_t user_no) {
  AccessLogFilter f;
  f.user_no = user_no;
  f.from = from;
  f.to = to;
  f.device = device;
  f.q = q;
  f.origin = origin;
  return access_log_page(db, f, page);
}

db::Result<std::string> access_log_options(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no) {
  json::Array departments, people, devices;
  if (!limited) {
    auto s = each_row(db, "SELECT id,name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE,id",
                      [&](db::Stmt& st) { departments.push_back(json::Object{{"id", st.int64(0)}, {"name", st.text(1)}}); });
    if (!s) return std::unexpected(s.error());
  }
  if (!limited || own_user_no) {
    constexpr std::string_view kPeople =
        "SELECT u.user_no,COALESCE(u.name,''),COALESCE(d.name,''),u.employment_status='inactive' FROM users u "
        "LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL "
        "LEFT JOIN hr_person_assignments a ON a.person_id=pi.id "
        "LEFT JOIN hr_departments d ON d.id=a.department_id ";
    auto add = [&](db::Stmt& st) {
      people.push_back(json::Object{
          {"user_no", st.int64(0)}, {"name", st.text(1)}, {"dept", st.text(2)}, {"inactive", st.int64(3) != 0}});
    };
    auto s = limited ? each_row(db, std::string(kPeople) + "WHERE u.user_no=?1", add, *own_user_no)
                     : each_row(db, std::string(kPeople) + "ORDER BY u.user_no", add);
    if (!s) return std::unexpected(s.error());
  }
  auto s = each_row(db,
                    "SELECT device_key,name,door_name,direction,area,node FROM configured_devices "
                    "WHERE retired_at IS NULL ORDER BY area,door_name,node",
                    [&](db::Stmt& st) {
                      devices.push_back(json::Object{{"key", st.text(0)},
                                                     {"name", st.text(1)},
                                                     {"door_name", st.text(2)},
                                                     {"direction", st.text(3)},
                                                     {"area", st.text(4)},
                                                     {"node", st.int64(5)}});
                    });
  if (!s) return std::unexpected(s.error());
  return json::dump(json::Object{{"ok", true},
                                 {"departments", std::move(departments)},
                                 {"people", std::move(people)},
                                 {"devices", std::move(devices)}});
}

}  // namespace access_log
