#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "access_log/access_log.h"
#include "access_log/query.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode_case.h"
#include "crypto/sha256.h"
#include "db/file_identity.h"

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
      {"card_owner_dept", r.card_owner_dept},
      {"card_owner_blocked", r.card_owner_blocked},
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

// Every person with the department of the current assignment, as the filter bar lists them.
constexpr std::string_view kPeopleSql =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(d.name,''),u.employment_status='inactive' FROM users u "
    "LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments a ON a.person_id=pi.id "
    "LEFT JOIN hr_departments d ON d.id=a.department_id ";
// The list's entries, one per person (a position has one live identity and an identity one
// assignment), and whether one has no department, without stepping through them.
constexpr std::string_view kCountedPeopleSql =
    "SELECT (SELECT COUNT(*) FROM users u {0}),EXISTS(SELECT 1 FROM users u "
    "LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL "
    "LEFT JOIN hr_person_assignments a ON a.person_id=pi.id "
    "LEFT JOIN hr_departments d ON d.id=a.department_id WHERE COALESCE(d.name,'')='' {1})";
constexpr std::string_view kOwnPerson = "WHERE u.user_no=?1";
constexpr std::string_view kByPosition = "ORDER BY u.user_no";

// Every change of users, person_identity, hr_person_assignments, hr_departments and
// configured_devices moves the kept day rows' watch: the options read nothing else.
constexpr std::string_view kOptionsWatchSql = "SELECT seq,token FROM attendance_eval_watch WHERE id=1";

json::Value person_json(const db::Stmt& st) {
  return json::Object{
      {"user_no", st.int64(0)}, {"name", st.text(1)}, {"dept", st.text(2)}, {"inactive", st.int64(3) != 0}};
}

db::Status each_person(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no,
                       const std::function<void(const db::Stmt&)>& each) {
  const auto add = [&](db::Stmt& st) { each(st); };
  return limited ? each_row(db, std::string(kPeopleSql) + std::string(kOwnPerson), add, *own_user_no)
                 : each_row(db, std::string(kPeopleSql) + std::string(kByPosition), add);
}

// The options' entity tag: it changes with what they read, the file, the account's scope, the
// form and the program; none for a connection whose uncommitted writes may still roll back and
// for a database without a file.
db::Result<std::optional<std::string>> options_tag(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no,
                                                   OptionsPeople people) {
  const auto identity = db::main_file_identity(db);
  if (!identity || db::holds_uncommitted_writes(db)) return std::nullopt;
  auto watch = db.query_rows(kOptionsWatchSql);
  if (!watch) return std::unexpected(watch.error());
  if (watch->empty()) return std::nullopt;
  auto schema = db.query_int("PRAGMA schema_version");
  if (!schema) return std::unexpected(schema.error());
  const db::Row& w = watch->front();
  const std::string scope = limited ? fmt::format("own {}", own_user_no.value_or(0)) : std::string("all");
  const std::string seen =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", ORVI_VERSION, identity->text(), w[1].is_null() ? "" : w[1].s,
                  w[0].i, schema->value_or(0), scope, people == OptionsPeople::listed ? "listed" : "counted");
  return fmt::format("\"{}\"", crypto::sha256_hex(seen).substr(0, 32));
}

// One entry of the people picker: the person as listed and the text a search matches, lowered.
struct PickerPerson {
  std::int64_t user_no = 0;
  std::string name, dept;
  bool inactive = false;
  std::string seen;
  json::Value listed() const {
    return json::Object{{"user_no", user_no}, {"name", name}, {"dept", dept}, {"inactive", inactive}};
  }
};
using PickerList = std::vector<PickerPerson>;

// Everybody's picker entries, kept by the options' tag (which moves whenever they may change), so
// that a search as the user types does not read and lower every person again. A few lists are
// kept while together they hold no more people than two of the largest staff's: a list whose tag
// has moved is not asked for again, and at such a staff each holds about 10 MB.
constexpr std::size_t kKeptPickerLists = 4;
constexpr std::size_t kKeptPickerPeople = 2 * 65536;
std::mutex g_picker_mutex;
std::map<std::string, std::shared_ptr<const PickerList>> g_picker_lists;

db::Result<std::shared_ptr<const PickerList>> picker_list(db::Db& db, bool limited,
                                                          std::optional<std::uint32_t> own_user_no) {
  std::optional<std::string> tag;
  if (!limited) {
    auto t = options_tag(db, false, std::nullopt, OptionsPeople::listed);
    if (!t) return std::unexpected(t.error());
    tag = std::move(*t);
  }
  if (tag) {
    std::lock_guard lock(g_picker_mutex);
    if (auto it = g_picker_lists.find(*tag); it != g_picker_lists.end()) return it->second;
  }
  auto list = std::make_shared<PickerList>();
  auto s = each_person(db, limited, own_user_no, [&](const db::Stmt& st) {
    // The text the picker has always matched a person by.
    PickerPerson p{st.int64(0), st.text(1), st.text(2), st.int64(3) != 0, {}};
    p.seen = base::lower_full(fmt::format("#{0} {0} {1} {2}", p.user_no, p.name, p.dept));
    list->push_back(std::move(p));
  });
  if (!s) return std::unexpected(s.error());
  if (tag) {
    std::lock_guard lock(g_picker_mutex);
    std::size_t people = list->size();
    for (const auto& [kept_tag, kept] : g_picker_lists) people += kept->size();
    if (g_picker_lists.size() >= kKeptPickerLists || people > kKeptPickerPeople) g_picker_lists.clear();
    g_picker_lists.insert_or_assign(*tag, list);
  }
  return list;
}

db::Result<base::Document> options_text(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no,
                                        OptionsPeople people_form) {
  json::Array departments, people, devices;
  if (!limited) {
    auto s = each_row(db, "SELECT id,name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE,id",
                      [&](db::Stmt& st) { departments.push_back(json::Object{{"id", st.int64(0)}, {"name", st.text(1)}}); });
    if (!s) return std::unexpected(s.error());
  }
  std::int64_t counted = 0;
  bool without_department = false;
  if ((!limited || own_user_no) && people_form == OptionsPeople::listed) {
    auto s = each_person(db, limited, own_user_no, [&](const db::Stmt& st) { people.push_back(person_json(st)); });
    if (!s) return std::unexpected(s.error());
  } else if (!limited || own_user_no) {
    // The list's entries counted as the database counts them, not stepped through.
    const std::string sql = limited ? fmt::format(kCountedPeopleSql, "WHERE u.user_no=?1", "AND u.user_no=?1")
                                    : fmt::format(kCountedPeopleSql, "", "");
    auto rows = limited ? db.query_rows(sql, *own_user_no) : db.query_rows(sql);
    if (!rows) return std::unexpected(rows.error());
    counted = rows->front()[0].i;
    without_department = rows->front()[1].i != 0;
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
  json::Object answer{{"departments", std::move(departments)}, {"devices", std::move(devices)}};
  if (people_form == OptionsPeople::listed) {
    answer.emplace("people", std::move(people));
  } else {
    answer.emplace("people_count", counted);
    answer.emplace("people_without_department", without_department);
  }
  return base::answer_with_ok(true, std::move(answer));
}

}  // namespace

db::Result<base::Document> access_log_page(db::Db& db, const AccessLogFilter& filter, std::uint64_t page) {
  const NormalizedFilter f = normalize_filter(filter);
  // One read transaction, so the numbers of the page agree with the count.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    read.emplace(std::move(*tx));
  }
  std::uint64_t served = 1;
  auto window = select_window(db, f, kPageSize, [&](std::int64_t total) {
    const auto pages = static_cast<std::uint64_t>(std::max<std::int64_t>(1, (total + kPageSize - 1) / kPageSize));
    served = std::clamp<std::uint64_t>(page, 1, pages);
    return static_cast<std::int64_t>(served - 1) * kPageSize;
  });
  if (!window) return std::unexpected(window.error());
  json::Array list;
  list.reserve(window->rows.size());
  for (const AccessLogRow& r : window->rows) list.push_back(row_json(r));
  return base::answer_with_ok(
      true,
      json::Object{{"total", window->total}, {"page", served}, {"page_size", kPageSize}, {"rows", std::move(list)}});
}

db::Result<base::Document> access_log_page_basic(db::Db& db, std::optional<base::Date> from,
                                                 std::optional<base::Date> to, std::string_view device,
                                                 std::string_view q, std::string_view origin, std::uint64_t page,
                                                 std::int64_t user_no) {
  AccessLogFilter f;
  f.user_no = user_no;
  f.from = from;
  f.to = to;
  f.device = device;
  f.q = q;
  f.origin = origin;
  return access_log_page(db, f, page);
}

db::Result<base::Document> access_log_options(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no) {
  return options_text(db, limited, own_user_no, OptionsPeople::listed);
}

db::Result<OptionsAnswer> access_log_options_answer(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no,
                                                    OptionsPeople people, const HeldTag& held) {
  // The tag and the answer from one snapshot, so that a tag never stands for older options.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    read.emplace(std::move(*tx));
  }
  auto tag = options_tag(db, limited, own_user_no, people);
  if (!tag) return std::unexpected(tag.error());
  OptionsAnswer out;
  if (*tag) {
    out.tag = std::move(**tag);
    if (held(out.tag)) return out;
  }
  auto text = options_text(db, limited, own_user_no, people);
  if (!text) return std::unexpected(text.error());
  out.body = std::move(*text);
  return out;
}

db::Result<base::Document> search_access_log_people(db::Db& db, std::string_view q, std::size_t limit, bool limited,
                                                    std::optional<std::uint32_t> own_user_no) {
  const std::string needle = base::lower_full(base::trim_space(q));
  const std::size_t shown = limit == 0 ? kPeopleSearchLimit : std::min(limit, kPeopleSearchMaxLimit);
  json::Array people;
  std::int64_t total = 0;
  if (!limited || own_user_no) {
    // The tag and the list from one snapshot.
    std::optional<db::Tx> read;
    if (!db.in_transaction()) {
      auto tx = db::Tx::deferred(db);
      if (!tx) return std::unexpected(tx.error());
      read.emplace(std::move(*tx));
    }
    auto list = picker_list(db, limited, own_user_no);
    if (!list) return std::unexpected(list.error());
    for (const PickerPerson& p : **list) {
      if (!needle.empty() && p.seen.find(needle) == std::string::npos) continue;
      ++total;
      if (people.size() < shown) people.push_back(p.listed());
    }
  }
  return base::answer_with_ok(true, json::Object{{"people", std::move(people)}, {"total", total}});
}

}  // namespace access_log
