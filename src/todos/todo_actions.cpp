/*
 * Carries out an account's decision to snooze, unsnooze or dismiss a to-do item and answers with
 * the message to show. Snoozing and dismissing rebuild the list for the account's scope, look the
 * key up there and store how the item looks at that moment; unsnoozing works from the stored row
 * alone. All three end in one helper that writes the change together with its audit row. The
 * stored signature is what list_todos later compares to decide whether the decision still holds.
 */
#include "todos/todo_actions.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "base/utf8.h"

namespace todos {

namespace {

constexpr std::string_view kDaysMissingText = "請選擇暫緩天數";
constexpr std::string_view kNotFoundText = "找不到這個待辦，可能已經處理完成，或此帳號沒有這個領域的權限";
constexpr std::string_view kNotSnoozableText = "此項目與安全相關，不能暫緩，請直接處理";
constexpr std::string_view kDaysNotOfferedText = "暫緩天數只能選 1、7 或 30 天";
constexpr std::string_view kDaysOverLimitText = "此項目最多只能暫緩 {} 天";
constexpr std::string_view kSnoozedText = "已暫緩 {} 天；狀況改變或解決後會自動恢復提醒";
constexpr std::string_view kWarningNotFoundText = "找不到這個警告，可能已解除或沒有權限";
constexpr std::string_view kDismissedText = "已刪除警告；工作紀錄保留，狀況改變時會重新提醒";
constexpr std::string_view kNotSnoozedText = "這個項目目前沒有暫緩";
constexpr std::string_view kDomainDeniedText = "此帳號沒有這個領域的權限";
constexpr std::string_view kUnsnoozedText = "已恢復提醒";

constexpr std::string_view kSnoozeAction = "todo_snooze";
constexpr std::string_view kSnoozeOutcome = "days={};reason={}";
constexpr std::string_view kDismissAction = "todo_dismiss";
constexpr std::string_view kUnsnoozeAction = "todo_unsnooze";

// Only this system item may wait longer than a day: a missing second backup copy is a plan, not
// a fault.
constexpr std::string_view kLongSnoozeSystemKey = "backup_no_secondary";
constexpr std::int64_t kSystemLimitDays = 1;
constexpr std::int64_t kLimitDays = 30;
// kDaysNotOfferedText spells out these same numbers, so the two must change together.
constexpr std::int64_t kOfferedDays[] = {1, 7, 30};
constexpr std::size_t kReasonChars = 200;

constexpr std::string_view kSnoozeSql =
    "INSERT OR REPLACE INTO todo_snoozes(todo_key, domain, signature, until, reason, account_id, created_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kDismissSql =
    "INSERT OR REPLACE INTO todo_dismissals(todo_key, domain, signature, account_id, created_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kSnoozeDomainSql = "SELECT domain FROM todo_snoozes WHERE todo_key = ?1";
constexpr std::string_view kUnsnoozeSql = "DELETE FROM todo_snoozes WHERE todo_key = ?1";

using base::RefusalKind;
using base::refuse;

// Searches the list as built, before list_todos takes out dismissed and snoozed items, so an item
// that is already hidden can still be found. The build follows the scope's permissions: a key from
// a group the account lacks yields nullopt, just like a key that no longer exists.
std::optional<Todo> find_in_full_list(db::Db& db, const TodoScope& scope, std::string_view key) {
  TodoBuild build = build_todos(db, scope);
  for (Todo& t : build.items)
    if (t.key == key) return std::move(t);
  return std::nullopt;
}

// Writes one row with its audit row, or nothing.
template <class... A>
base::Outcome<void> write_with_audit(db::Db& db, const TodoScope& scope, std::string_view sql, std::string_view action,
                                     std::string_view key, const auth::AuditOutcome& outcome, const A&... args) {
  // Immediate mode takes SQLite's write lock before the first statement runs. The error returns
  // below leave without a commit, so a failed audit row also undoes the change. The args bind to
  // ?1, ?2 and so on in the order given, which must match the SQL text.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  if (auto r = db.run(sql, args...); !r) return db::refused(r.error());
  if (auto a = auth::write_audit(db, scope.account_id, action, key, outcome); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace

base::Outcome<std::string> snooze_todo(db::Db& db, const TodoScope& scope, std::string_view key,
                                       std::string_view days_text, std::string_view reason_text) {
  const auto days = base::parse_i64(base::trim_ascii(days_text));
  if (!days) return refuse(RefusalKind::invalid_input, kDaysMissingText);
  const auto item = find_in_full_list(db, scope, key);
  if (!item) return refuse(RefusalKind::not_found, kNotFoundText);
  if (!item->snoozable) return refuse(RefusalKind::invalid_input, kNotSnoozableText);
  const std::int64_t limit =
      item->domain == kDomainSystem && item->key != kLongSnoozeSystemKey ? kSystemLimitDays : kLimitDays;
  // Tested before the limit so that the message fits the mistake: 5 days is refused as not
  // offered, while 7 days on an ordinary system item is offered but exceeds its limit of 1.
  if (std::find(std::begin(kOfferedDays), std::end(kOfferedDays), *days) == std::end(kOfferedDays))
    return refuse(RefusalKind::invalid_input, kDaysNotOfferedText);
  if (*days > limit) return refuse(RefusalKind::invalid_input, fmt::format(kDaysOverLimitText, limit));

  const std::string reason(base::utf8_prefix(base::trim_ascii(reason_text), kReasonChars));
  // One clock reading serves both times, so they lie exactly the chosen number of 86,400-second
  // days apart; 7 days adds 604,800 seconds.
  const platform::WallTime now = platform::wall_now();
  const std::string until = utc_rfc3339(now + std::chrono::seconds(*days * 86'400));
  const std::string created = utc_rfc3339(now);
  if (auto w = write_with_audit(db, scope, kSnoozeSql, kSnoozeAction, item->key,
                                auth::AuditOutcome::detail(fmt::format(kSnoozeOutcome, *days, reason)), item->key,
                                item->domain, item->signature, until, reason, scope.account_id, created);
      !w)
    return std::unexpected(w.error());
  return fmt::format(kSnoozedText, *days);
}

base::Outcome<std::string> dismiss_todo(db::Db& db, const TodoScope& scope, std::string_view key) {
  const auto item = find_in_full_list(db, scope, key);
  // An item of another domain gets the same not-found answer as a missing key, even when the
  // account can see it.
  if (!item || (item->domain != kDomainAccess && item->domain != kDomainSystem))
    return refuse(RefusalKind::not_found, kWarningNotFoundText);
  // Stores the item's whole JSON where a snooze stores its signature field, so a change in any
  // field of that JSON, even the title, ends the dismissal.
  if (auto w = write_with_audit(db, scope, kDismissSql, kDismissAction, key, auth::AuditWord::warning_only, key,
                                item->domain, todo_to_json(*item), scope.account_id, db::utc_now_text());
      !w)
    return std::unexpected(w.error());
  return std::string(kDismissedText);
}

base::Outcome<std::string> unsnooze_todo(db::Db& db, const TodoScope& scope, std::string_view key) {
  // The list is not rebuilt here, so a snooze can be lifted even when its item is no longer built.
  // The outer result carries a failed query, the inner one a missing row.
  auto domain = db.query_text(kSnoozeDomainSql, key);
  if (!domain) return db::refused(domain.error());
  if (!*domain) return refuse(RefusalKind::not_found, kNotSnoozedText);
  // With no item at hand, the domain saved in the row decides whether this account may lift the
  // snooze.
  const auto domains = todo_domains(scope.access, scope.system);
  if (std::find(domains.begin(), domains.end(), **domain) == domains.end())
    return refuse(RefusalKind::forbidden, kDomainDeniedText);
  if (auto w = write_with_audit(db, scope, kUnsnoozeSql, kUnsnoozeAction, key, auth::AuditWord::ok, key); !w)
    return std::unexpected(w.error());
  return std::string(kUnsnoozedText);
}

}  // namespace todos
