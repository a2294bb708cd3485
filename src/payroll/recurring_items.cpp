/*
 * Stores, ends, deletes and lists the rows of `payroll_recurring_items`. A save goes to `end_item`
 * when the form has an id and to `add_item` otherwise; both, like the delete, check the input or
 * the stored row, then look for approved runs in the months concerned, then change the row and
 * write the audit row last. A refusal at any step just returns, so undoing a change already made
 * is left to the caller's transaction. Listing is a separate read path that turns each row into
 * JSON as the query steps. Stored months are compared as text, which relies on the zero-padded
 * form seen in "9999-12".
 */
#include "payroll/recurring_items.h"

#include <fmt/format.h>

#include "base/json_writer.h"
#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "devices/device_register.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "people/identity.h"
#include "people/people_texts.h"

namespace payroll {
namespace {

namespace json = base::json;

using people::kBadUserNoText;
constexpr std::string_view kNoOccupantText = "此位置目前沒有在職人員";
constexpr std::string_view kBadKindText = "請選擇津貼類型";
constexpr std::string_view kBadLabelText = "請輸入 1 至 40 字的項目名稱";
constexpr std::string_view kBadAmountText = "金額必須是 1 至 10,000,000 的整數";
constexpr std::string_view kEndBeforeStartText = "結束月份不可早於開始月份";
constexpr std::string_view kNotFoundText = "找不到此固定津貼";
constexpr std::string_view kOnlyShortenText = "只能提前結束；要延長請新增一筆";
constexpr std::string_view kAddedText = "固定津貼已新增；之後每月試算自動帶入";
constexpr std::string_view kDeletedText = "固定津貼已刪除";
// Filled with the earliest approved month.
constexpr std::string_view kApprovedInRangeTemplate = "{} 薪資已定稿，不能更動涵蓋該月的固定津貼；請改從下個月生效";
constexpr std::string_view kUsedByApprovedTemplate = "{} 已有定稿薪資用到這筆，不能刪除；請改用「結束」";
// Filled with the new last month.
constexpr std::string_view kEndedTemplate = "固定津貼已設定到 {} 結束；之前月份的試算不變";

constexpr std::string_view kAddAction = "payroll_recurring_save";
constexpr std::string_view kEndAction = "payroll_recurring_end";
constexpr std::string_view kDeleteAction = "payroll_recurring_delete";
constexpr std::string_view kAddTargetTemplate = "user_no={};person_id={};kind={};label={};amount={};from={};to={}";
constexpr std::string_view kEndTargetTemplate = "id={};to_month={}";
constexpr std::string_view kDeleteTargetTemplate = "id={};label={}";

// Compared with `base::char_count`, not with the byte length, since labels are mostly Chinese. The
// limit is repeated in `kBadLabelText`; change both together.
constexpr std::size_t kLabelMaxChars = 40;
// Amounts are entered as positive numbers for deductions too; the kind alone tells them apart. The
// limit is repeated in `kBadAmountText`.
constexpr std::int64_t kAmountMax = 10'000'000;

struct KindLabel {
  std::string_view kind;
  std::string_view label;
};
// Doubles as the list of accepted kinds: `add_item` refuses a kind that has no row here.
// "deduction" is also compared by name there, so renaming it takes both places.
constexpr KindLabel kKindLabels[] = {{"allowance", "津貼"}, {"meal", "伙食津貼"}, {"deduction", "固定代扣"}};

struct Suggestion {
  std::string_view kind;
  std::string_view label;
  bool counts_as_wage;
};
// Proposals for the console only. Nothing compares a saved item with them, but a kind used here
// must be in `kKindLabels` or saving the suggestion is refused.
constexpr Suggestion kSuggestions[] = {{"meal", "伙食津貼", true},
                                       {"allowance", "職務加給", true},
                                       {"allowance", "交通津貼", true},
                                       {"allowance", "主管加給", true},
                                       {"deduction", "福利金", false}};

// The result columns are read by position through `kItemMembers`, so adding or moving one means
// renumbering there. The inner join drops items of retired identities; the left join keeps an item
// whose position has no `users` row, with an empty name.
constexpr std::string_view kListSql =
    "SELECT r.id,r.person_id,p.user_no,COALESCE(u.name,''),r.kind,r.label,r.amount,r.counts_as_wage,"
    "r.prorate_on_partial_month,r.nhi_company_salary,r.from_month,r.to_month,r.note,r.created_at "
    "FROM payroll_recurring_items r JOIN person_identity p ON p.id=r.person_id AND p.retired_at IS NULL "
    "LEFT JOIN users u ON u.user_no=p.user_no ORDER BY p.user_no,r.from_month,r.id";

// The item's members, in byte order of their names.
enum class Column { integer, text, flag };
// `col` is the zero-based position in the select list of `kListSql`, and `type` picks the reader
// and the JSON form.
struct ItemMember {
  const char* name;
  int col;
  Column type;
};
// A new member goes in at its place by name, whatever its column: "amount" comes first here
// although it is result column 6.
constexpr ItemMember kItemMembers[] = {
    {"amount", 6, Column::integer},        {"counts_as_wage", 7, Column::flag},
    {"created_at", 13, Column::text},      {"from_month", 10, Column::text},
    {"id", 0, Column::integer},            {"kind", 4, Column::text},
    {"label", 5, Column::text},            {"name", 3, Column::text},
    {"nhi_company_salary", 9, Column::flag}, {"note", 12, Column::text},
    {"person_id", 1, Column::integer},     {"prorate_on_partial_month", 8, Column::flag},
    {"to_month", 11, Column::text},        {"user_no", 2, Column::integer},
};

// Builds one item from the row the statement stands on, driven by the table above. The first
// column that cannot be read fails the whole item, and with it the list.
db::Result<json::Value> item_json(const db::Stmt& st) {
  json::Members members;
  members.reserve(std::size(kItemMembers));
  for (const ItemMember& m : kItemMembers) {
    if (m.type == Column::text) {
      auto v = text_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      members.emplace_back(m.name, std::move(*v));
    } else {
      auto v = int_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      // A flag goes out as true for every non-zero integer, not just 1.
      members.emplace_back(m.name, m.type == Column::flag ? json::Value(*v != 0) : json::Value(*v));
    }
  }
  return json::ordered(std::move(members));
}

// The person identity of a position's present occupant, or none.
base::Outcome<std::optional<std::int64_t>> current_person(db::Db& db, std::uint32_t user_no) {
  auto id = people::require_current_person_id(db, user_no);
  if (id) return std::optional<std::int64_t>{*id};
  // An empty position is an ordinary answer here, so the caller can word its own refusal; other
  // database errors are passed on as refusals.
  if (id.error().kind == db::ErrorKind::NoRows) return std::optional<std::int64_t>{};
  return db::refused(id.error());
}

// Checks the fields one after another and refuses at the first bad one, so the order of the checks
// decides which message is shown. The item is tied to the person now in the position, not to the
// position number, so a later occupant does not inherit it.
base::Outcome<std::string> add_item(db::Db& db, const RecurringItemForm& form, std::int64_t actor) {
  const auto& user_no = form.user_no;
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  auto person = current_person(db, *user_no);
  if (!person) return std::unexpected(person.error());
  if (!*person) return base::refuse(base::RefusalKind::not_found, kNoOccupantText);
  const std::string_view kind = form.kind;
  if (!recurring_kind_label(kind)) return base::refuse(base::RefusalKind::invalid_input, kBadKindText);
  const std::string_view label = form.label;
  const std::size_t chars = base::char_count(label);
  if (chars < 1 || chars > kLabelMaxChars) return base::refuse(base::RefusalKind::invalid_input, kBadLabelText);
  const auto& amount = form.amount;
  if (!amount || *amount < 1 || *amount > kAmountMax) return base::refuse(base::RefusalKind::invalid_input, kBadAmountText);
  // The month was parsed before it got here; a bad one carries its own refusal, which is returned
  // unchanged.
  if (!form.from_month) return std::unexpected(form.from_month.error());
  const std::string from = year_month_text(*form.from_month);
  if (!form.to_month) return std::unexpected(form.to_month.error());
  // An open end is stored as empty text, which the other methods test for; `kOpenEndMonth` stands
  // in for it only in range checks.
  const std::string to = *form.to_month ? year_month_text(**form.to_month) : std::string();
  // Equal months pass and give an item of a single month.
  if (*form.to_month && **form.to_month < *form.from_month)
    return base::refuse(base::RefusalKind::invalid_input, kEndBeforeStartText);

  // A deduction is never wage, never part of the employer's supplementary premium base and
  // never withheld on; whatever the form says.
  const bool deduction = kind == "deduction";
  const bool counts_as_wage = !deduction && form.counts_as_wage;
  const bool nhi_company_salary = !deduction;
  const std::string_view withholding = deduction ? "none" : "monthly_table";
  const bool prorate = form.prorate_on_partial_month;

  // Must come before the insert. With from 2025-03 and no end, the range checked is 2025-03 to
  // 9999-12, so an approved 2025-05 refuses the item even though 2025-03 itself is still open.
  if (auto free = first_approved_month_in(db, from, to.empty() ? kOpenEndMonth : to); !free)
    return std::unexpected(free.error());
  auto inserted = db.run(
      "INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,prorate_on_partial_month,"
      "withholding_method,nhi_company_salary,from_month,to_month,note,created_by,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
      **person, kind, label, *amount, counts_as_wage, prorate, withholding, nhi_company_salary, from, to,
      form.note, actor, db::local_now_text());
  if (!inserted) return db::refused(inserted.error());
  const std::string target = fmt::format(kAddTargetTemplate, *user_no, **person, kind, label, *amount, from, to);
  // The new row is already in place at this point. If the audit write fails, the refusal has to
  // make the caller roll back, or the item would stay without an audit entry.
  if (auto a = auth::write_audit(db, actor, kAddAction, target, auth::AuditWord::saved); !a)
    return db::refused(a.error());
  return std::string(kAddedText);
}

// An item's months as stored, with an empty `to_month` for an open end, plus the label that the
// delete writes to the audit.
struct StoredRange {
  std::string from_month;
  std::string to_month;
  std::string label;
};

// Serves both the early end and the delete, so an unknown id gets the same not-found refusal in
// each.
base::Outcome<StoredRange> read_item(db::Db& db, std::int64_t id) {
  auto st = db.prepare("SELECT from_month,to_month,label FROM payroll_recurring_items WHERE id=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kNotFoundText);
  StoredRange r;
  // Pairs each result column with the field it fills; keep the numbers in step with the select
  // list.
  for (auto [col, out] : {std::pair{0, &r.from_month}, std::pair{1, &r.to_month}, std::pair{2, &r.label}}) {
    auto v = text_column(*st, col);
    if (!v) return db::refused(v.error());
    *out = std::move(*v);
  }
  return r;
}

// Changes only `to_month`, and only to an earlier or equal month. Longer ranges need a new item,
// which then passes the checks of `add_item`.
base::Outcome<std::string> end_item(db::Db& db, std::int64_t id, const SentMonthOrNone& to, std::int64_t actor) {
  if (!to) return std::unexpected(to.error());
  // A blank month means "no end" when adding, but ending an item needs a real month, so here it is
  // refused.
  if (!*to) return base::refuse(base::RefusalKind::invalid_input, kMonthFormatText);
  const std::string new_to = year_month_text(**to);
  auto item = read_item(db, id);
  if (!item) return std::unexpected(item.error());
  // The first month itself is allowed, leaving an item of one month; an item cannot be ended
  // before it began.
  if (new_to < item->from_month) return base::refuse(base::RefusalKind::invalid_input, kEndBeforeStartText);
  // An item without an end accepts any month from its start on, since each one shortens it.
  if (!item->to_month.empty() && new_to > item->to_month) return base::refuse(base::RefusalKind::invalid_input, kOnlyShortenText);
  // The months that lose the item; an end at 9999-12 leaves none.
  if (auto after = next_month_text(new_to)) {
    // For an open item now ending 2025-06, the check runs from 2025-07 to 9999-12: an approved
    // 2025-05 keeps its item and does not block, an approved 2025-08 does. If the end stays the
    // same, the range starts after it stops and matches nothing.
    const std::string_view old_end = item->to_month.empty() ? kOpenEndMonth : std::string_view(item->to_month);
    if (auto free = first_approved_month_in(db, *after, old_end); !free) return std::unexpected(free.error());
  }
  auto updated = db.run("UPDATE payroll_recurring_items SET to_month=?2 WHERE id=?1", id, new_to);
  if (!updated) return db::refused(updated.error());
  if (auto a =
          auth::write_audit(db, actor, kEndAction, fmt::format(kEndTargetTemplate, id, new_to), auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return fmt::format(kEndedTemplate, new_to);
}

}  // namespace

// Matches the text exactly. The returned view points into the constant table, so it stays valid
// for the whole run of the program.
std::optional<std::string_view> recurring_kind_label(std::string_view kind) {
  for (const auto& k : kKindLabels)
    if (k.kind == kind) return k.label;
  return std::nullopt;
}

base::Outcome<void> first_approved_month_in(db::Db& db, std::string_view from_month, std::string_view to_month) {
  // `MIN` over no matching row gives SQL NULL, which is taken below as "no approved month". Both
  // bounds are inclusive and must be real months: an empty `to_month` would match nothing, so
  // callers replace it with `kOpenEndMonth` first.
  auto month = db.query_text(
      "SELECT MIN(month) FROM payroll_runs WHERE status='approved' AND month>=?1 AND month<=?2", from_month, to_month);
  if (!month) return db::refused(month.error());
  if (*month) return base::refuse(kMonthApproved, fmt::format(kApprovedInRangeTemplate, **month));
  return {};
}

base::Outcome<std::string> list_recurring_items(db::Db& db) {
  auto st = db.prepare(kListSql);
  if (!st) return db::refused(st.error());
  std::string array;
  json::Writer w(array);
  w.open_array();
  for (;;) {
    auto row = st->step();
    // A failure midway drops the text built so far; an unfinished array is not returned.
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto item = item_json(*st);
    if (!item) return db::refused(item.error());
    w.value(*item);
  }
  w.close_array();
  return array;
}

base::Outcome<base::Document> payroll_recurring_items_json(db::Db& db) {
  auto items = list_recurring_items(db);
  if (!items) return std::unexpected(items.error());
  json::Array suggestions;
  for (const auto& s : kSuggestions)
    suggestions.push_back(json::Object{{"counts_as_wage", s.counts_as_wage}, {"kind", s.kind}, {"label", s.label}});
  // `items` is JSON text already.
  return base::answer_with_ok(
      true, json::Object{{"items", json::written(std::move(*items))}, {"suggestions", std::move(suggestions)}});
}

base::Outcome<std::string> save_recurring_item(db::Db& db, const RecurringItemForm& form, std::int64_t actor) {
  // The id alone decides. When it is present, only `to_month` is used and the other fields are
  // ignored.
  if (form.id) return end_item(db, *form.id, form.to_month, actor);
  return add_item(db, form, actor);
}

base::Outcome<std::string> delete_recurring_item(db::Db& db, std::int64_t id, std::int64_t actor) {
  auto item = read_item(db, id);
  if (!item) return std::unexpected(item.error());
  // Looks at the whole range of the item, since a delete removes it from every month; the `?2=''`
  // branch covers an open end. An item from 2025-01 without end is refused once 2025-03 is
  // approved, and the message names the earliest such month and points to ending the item instead.
  auto used = db.query_text(
      "SELECT MIN(month) FROM payroll_runs WHERE status='approved' AND month>=?1 AND (?2='' OR month<=?2)",
      item->from_month, item->to_month);
  if (!used) return db::refused(used.error());
  if (*used) return base::refuse(kMonthApproved, fmt::format(kUsedByApprovedTemplate, **used));
  auto deleted = db.run("DELETE FROM payroll_recurring_items WHERE id=?1", id);
  if (!deleted) return db::refused(deleted.error());
  // The label comes from the row read before the delete; afterwards it could no longer be looked
  // up.
  if (auto a = auth::write_audit(db, actor, kDeleteAction, fmt::format(kDeleteTargetTemplate, id, item->label),
                                 auth::AuditWord::deleted);
      !a)
    return db::refused(a.error());
  return std::string(kDeletedText);
}

}  // namespace payroll
