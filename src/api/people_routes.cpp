/*
 * Reads the people pages' parameters into typed forms and queries, hands them to the people module
 * and wraps its outcome as an answer. The readers in the unnamed namespace do not refuse anything
 * themselves: absent, unreadable and valid values are kept apart where the form needs it, and the
 * people module decides. List, selection and directory requests all build their filter through
 * people_list_query, so the same parameters mean the same people in each. Handlers that check a
 * permission do so before changing anything.
 */
#include "api/people_routes.h"

#include <fmt/core.h>

#include "attendance/workbench/workbench_assign.h"
#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "auth/person_login.h"
#include "jobs/sync_state.h"
#include "people/batch_changes.h"
#include "people/card_assignment.h"
#include "people/identity.h"
#include "people/people_directory.h"
#include "people/people_list.h"
#include "people/person_copy.h"
#include "people/person_register.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::uint64_t kPeoplePageSize = 100;
constexpr std::string_view kCopyNotPermittedText = "沒有權限設定勾選的項目";
constexpr std::string_view kCopyAuditTarget = "#{} → {}-{}";
constexpr std::string_view kSaveAuditAction = "person_save";
constexpr std::string_view kSaveAuditTarget = "user_no={};name={}";

// Keeps absent and empty apart: a missing key gives no value, while "pin_action=" gives an empty
// string.
std::optional<std::string> sent_text(const http::ParamMap& m, std::string_view key) {
  const std::string* v = http::find_param(m, key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Unlike sent_text, this does not tell a missing key from an unreadable one: both
// "access_mode=abc" and no access_mode give no value.
std::optional<std::uint32_t> sent_number(const http::ParamMap& m, std::string_view key) {
  return http::find_param(m, key) ? base::parse_u32(http::query_value(m, key)) : std::nullopt;
}

// The gender's code: exactly "0" or "1".
std::optional<int> gender_code(std::string_view text) {
  if (text == "0" || text == "1") return text == "1" ? 1 : 0;
  return std::nullopt;
}

// Builds the form from the request body without refusing. Values that cannot be read are stored as
// such, so save_person can answer for them.
people::PersonForm read_person_form(const http::ParamMap& m) {
  people::PersonForm f;
  f.create_only = http::query_value(m, "create_only") == "1";
  const std::string_view user_no = http::param_str(m, "user_no");
  // Three outcomes: blank leaves the form's default, "12" becomes the number 12, and "12a" is kept
  // as an Unread holding the original text.
  if (!user_no.empty()) {
    if (auto n = base::parse_u32(user_no)) f.user_no = std::optional<std::uint32_t>(*n);
    else f.user_no = std::unexpected(base::Unread{std::string(user_no)});
  }
  f.name = http::param_string(m, "name");
  f.alias = http::param_string(m, "alias");
  f.emp_id = http::param_string(m, "emp_id");
  f.card = people::read_sent_card(http::param_str(m, "card"));
  f.employment_status = sent_text(m, "employment_status");
  // The start date is touched only when its key was sent, so an omitted key keeps the form's
  // default instead of counting as a blank date.
  if (http::find_param(m, "employment_start"))
    f.employment_start = base::read_sent_date(http::param_str(m, "employment_start"));
  f.employment_end = base::read_sent_date(http::param_str(m, "employment_end"));
  f.person_kind = http::param_string(m, "person_kind");
  f.access_mode = sent_number(m, "access_mode");
  f.zone = sent_number(m, "zone");
  f.zone2 = base::parse_u32(http::query_value(m, "zone2"));
  f.group_id = http::find_param(m, "group_id") ? base::parse_i64(http::query_value(m, "group_id")) : std::nullopt;
  f.pwd_change = http::form_flag(m, "pwd_change");
  f.patrol = http::form_flag(m, "patrol");
  f.fp_card_omit = http::form_flag(m, "fp_card_omit");
  f.card_fp_omit = http::form_flag(m, "card_fp_omit");
  f.expire_enable = http::form_flag(m, "expire_enable");
  f.guest = http::form_flag(m, "guest");
  f.antipassback = http::form_flag(m, "antipassback");
  f.expire_until = base::read_sent_date(http::param_str(m, "expire_until"));
  f.pin_action = sent_text(m, "pin_action");
  f.pin = http::param_string(m, "pin");
  // The `profile` key marks the whole block as sent. Without it, fields such as email or phone are
  // ignored even when present; with it, an omitted field is read as blank, so a client must send
  // the full set.
  if (http::find_param(m, "profile"))
    f.profile = people::PersonProfileForm{base::read_sent_or_none(gender_code, http::param_str(m, "gender")),
                                          base::read_sent_date(http::param_str(m, "birthday")),
                                          http::param_string(m, "email"),
                                          http::param_string(m, "national_id"),
                                          http::param_string(m, "phone"),
                                          http::param_string(m, "address"),
                                          http::param_string(m, "car_no")};
  // `assign` works like `profile`: department, position and start date count only when this key is
  // present, and then as one group.
  if (http::find_param(m, "assign"))
    f.assign = people::PersonAssignForm{http::parse_optional_id(http::query_value(m, "department_id")),
                                        http::parse_optional_id(http::query_value(m, "position_id")),
                                        base::read_sent_date(http::param_str(m, "assign_from"))};
  f.lift_floors = sent_text(m, "lift_floors");
  return f;
}

// Translates the HTTP layer's keep, clear or set reading into the people module's type. A parse
// error is returned as text and travels inside the batch form instead of ending the request here.
std::expected<people::IdChange, std::string> id_change(const http::ParamMap& m, std::string_view name) {
  auto read = http::keep_clear_or_set_param(m, name);
  if (!read) return std::unexpected(read.error());
  using A = http::KeepClearSet::Action;
  using B = people::IdChange::Action;
  const B action = read->action == A::Keep ? B::keep : read->action == A::Clear ? B::clear : B::set;
  return people::IdChange{action, read->value};
}

// The ids of a `depts` list, spaces and tabs dropped, each piece kept only when written plainly;
// none when nothing is left.
std::optional<std::vector<std::int64_t>> department_list(std::string_view text) {
  // Blanks go first because the comparison below is exact; otherwise the " 2" of "1, 2" would be
  // dropped.
  std::string list;
  for (char c : text)
    if (c != ' ' && c != '\t') list.push_back(c);
  // No value means no department filter, which differs from an empty list: "x" leaves something to
  // read but no id, so it returns a list with no entries.
  if (list.empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  // Writing the number back and comparing rejects other spellings: "1,x,03,4" yields 1 and 4,
  // because 3 is written "3" and not "03".
  for (std::string_view piece : base::split(list, ','))
    if (auto id = base::parse_i64(piece); id && std::to_string(*id) == piece) ids.push_back(*id);
  return ids;
}

// The first pair records whether `user_nos` was sent at all and, separately, what it parsed to, so
// a missing list can be told from a bad one.
people::AccessBatchForm read_access_batch(const http::ParamMap& m) {
  const std::string* list = http::find_param(m, "user_nos");
  const std::string_view expire = http::param_str(m, "expire");
  // "none" is a command, not a date. It sets the flag, and the date stays blank below so the word
  // is never parsed as a date.
  const bool remove_expiry = expire == "none";
  return {{list != nullptr, list ? http::number_list_param(*list) : std::nullopt},
          base::read_sent_or_none(base::parse_u32, http::param_str(m, "mode")),
          base::read_sent_or_none(base::parse_u32, http::param_str(m, "zone")),
          base::read_sent_or_none(base::parse_i64, http::param_str(m, "group")),
          remove_expiry,
          remove_expiry ? base::SentDate{} : base::read_sent_date(expire)};
}

people::HrBatchForm read_hr_batch(const http::ParamMap& m) {
  // Here the list always counts as sent, so a missing `user_nos` is parsed as empty text, unlike
  // in the access batch.
  return {{true, http::number_list_param(http::param_str(m, "user_nos"))},
          id_change(m, "department_id"),
          id_change(m, "position_id"),
          http::param_string(m, "employment_status"),
          base::read_sent_date(http::param_str(m, "employment_end")),
          base::read_sent_date(http::param_str(m, "assign_from"))};
}

}  // namespace

// The shared filter reader. `employment_default` applies when the request names no employment: the
// directory passes "active", while the page and the selection pass "all".
people::PeopleListQuery people_list_query(const http::ParamMap& params, bool with_access,
                                          std::string_view employment_default) {
  const http::RangeQuery range = http::parse_range_query(params);
  const http::PeopleListSort list = http::parse_people_list_query(params, with_access);
  people::PeopleListQuery q;
  q.search = std::string(http::text_param_or(params, "q", ""));
  q.employment = std::string(http::text_param_or(params, "employment", employment_default));
  q.access = std::string(http::text_param_or(params, "access", "all"));
  q.department = range.dept;
  q.from = range.from;
  q.to = range.to;
  if (!list.depts.empty()) {  // a sent list wins over `dept`, even one of blanks alone, which is no filter
    // The single department copied above has to be reset, or it would still narrow the result next
    // to the list.
    q.department = 0;
    q.departments = department_list(list.depts);
  }
  q.sort = list.sort;
  q.descending = list.desc;
  q.sync_reminders = list.with_access;
  return q;
}

people::DirectoryRequest directory_request(const http::ParamMap& params, bool with_access) {
  return {people_list_query(params, with_access, "active"), std::string(http::text_param_or(params, "cols", ""))};
}

RouteResult save_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  db::Db& db = *ctx.db;
  const people::PersonForm form = read_person_form(m);
  // The form goes in with its unread values, and any refusal comes back before the audit row is
  // written, so that row stands for a completed save.
  auto saved = people::save_person(db, form, principal(ctx).username);
  if (!saved) return saved.error();
  // The router's rows around the call hold only its path; this one says whom it saved.
  (void)auth::write_audit(db, ctx.actor(), kSaveAuditAction, fmt::format(kSaveAuditTarget, saved->user_no, form.name),
                          auth::AuditWord::saved);
  // Read after the save, so the page gets the stored state. If this read fails the answer is still
  // ok, with `person` null, because the save has already happened.
  auto status = people::user_position_status(db, saved->user_no);
  return base::answer_with_ok(true, json::ordered({
                                        {"msg", saved->msg},
                                        {"user_no", saved->user_no},
                                        {"person", status ? people::position_status_json(*status) : json::Value()},
                                    }));
}

RouteResult list_people(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(people::list_users(*ctx.db, holds(ctx, "people")));
}

RouteResult read_people_page(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  // A missing or unreadable page becomes 1. A sent 0 does parse and is passed on as 0.
  const std::uint64_t page =
      http::find_param(m, "page") ? base::parse_u64(http::query_value(m, "page")).value_or(1) : 1;
  return document_or_500(people::query_people_page(*ctx.db, holds(ctx, "people"),
                                                             people_list_query(m, holds(ctx, "access"), "all"),
                                                             people::PageRequest{page, kPeoplePageSize},
                                                             jobs::load_person_sync_states));
}

RouteResult select_people(const HttpRequest& req, RequestContext& ctx) {
  // Either right is enough, since the selection feeds both the HR batch and the access batch.
  if (!holds(ctx, "people") && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.query);
  // Uses the same filter and defaults as read_people_page but no page request, so the selection is
  // not limited to the hundred people on one page.
  return document_or_500(
      people::filter_people_ids(*ctx.db, people_list_query(m, holds(ctx, "access"), "all"), jobs::load_person_sync_states));
}

RouteResult count_people(const HttpRequest&, RequestContext& ctx) {
  auto total = ctx.db->query_int("SELECT COUNT(*) FROM users");
  if (!total) return document_or_500(std::unexpected(total.error()));
  return base::answer_with_ok(true, json::Object{{"total", total->value_or(0)}});
}

RouteResult save_access_in_batch(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  auto saved = people::batch_access_change(*ctx.db, read_access_batch(http::parse_query(req.body_text)), ctx.actor());
  if (!saved) return saved.error();
  return base::said(*saved);
}

RouteResult save_hr_in_batch(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  // Takes both the actor and the username, where the access batch takes the actor alone.
  auto saved =
      people::batch_hr_change(*ctx.db, read_hr_batch(http::parse_query(req.body_text)), ctx.actor(),
                              principal(ctx).username);
  if (!saved) return saved.error();
  return base::said(*saved);
}

RouteResult copy_person_to_range(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  // Trims before parsing, so " 12 " reads as 12. Text that does not parse is left for
  // parse_copy_request to judge.
  const auto position = [&](std::string_view name) {
    return base::read_sent(base::parse_u32, base::trim_space(http::query_value(m, name)));
  };
  auto request = people::parse_copy_request(
      {position("source"), position("from"), position("to"), http::query_value_string(m, "items")});
  if (!request) return request.error();
  // The rights needed depend on which items were ticked, so this can only run once the request is
  // parsed; it still comes before copy_person.
  if (!people::may_copy_items(request->items, holds(ctx, "people"), holds(ctx, "access"), holds(ctx, "attendance"))) {
    return refused(kCopyNotPermittedText);
  }
  // 0 stands for a request without an actor.
  request->actor_id = ctx.actor().value_or(0);
  // Only an exact "1" applies the copy. Anything else passes false to copy_person and writes no
  // audit row here.
  const bool apply = http::query_value(m, "apply") == "1";
  // Passed in as a callback, so copy_person can assign attendance plans through a plain function
  // type. The argument after `from` is fixed to no value for every copied plan.
  const people::AssignPlan assign_plan = [](db::Db& db, std::int64_t plan_id, std::span<const std::uint32_t> user_nos,
                                            std::string_view from, std::int64_t actor, std::string_view reason) {
    return attendance::assign_plan(db, plan_id, user_nos, from, std::nullopt, actor, reason);
  };
  auto answer = people::copy_person(*ctx.db, *request, principal(ctx).username, apply, assign_plan);
  if (!answer) return answer.error();
  // An answer can come back without being ok, or without saying so; both count as not done and are
  // not audited.
  const bool done = answer->ok.value_or(false);
  if (apply && done) {
    std::string items;
    // Joins with commas and no leading one: "a" and "b" become "a,b".
    for (const auto& item : request->items) items += (items.empty() ? "" : ",") + item;
    // The number of targets comes from the answer's own body. With items "a,b" and targets 12 the
    // audit detail reads "a,b 12"; without that field it ends in 0.
    const json::Value* targets = answer->body.find("targets");
    (void)auth::write_audit(*ctx.db, ctx.actor(), "person_copy_range",
                            fmt::format(kCopyAuditTarget, request->source, request->from, request->to),
                            auth::AuditOutcome::detail(items + " " + (targets != nullptr ? targets->text : "0")));
  }
  // Dereferencing gives an lvalue, so without the move the whole answer body would be copied.
  return std::move(*answer);
}

}  // namespace api
