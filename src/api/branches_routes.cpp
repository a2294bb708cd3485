/*
 * Manages the branches and their link to this PC. A change goes through read_form, then one call
 * of the branch module, then finish, which records the result and builds the answer, so refused
 * changes are audited as well. Calls that yield no value pass through then, which adds the success
 * message, while creating a branch and renewing its code answer with the members of code_answer.
 * The listing and the unknown path skip this chain and write no audit row here.
 */
#include "api/branches_routes.h"

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "branch/branch_register.h"
#include "branch/branches_admin.h"
#include "branch/link_endpoint.h"
#include "http/params.h"

namespace api {
namespace {

namespace json = base::json;

// The 30 minutes are written out in this text, while code_answer sends
// branch::kPairingValidMinutes; the two have to agree when the period changes.
constexpr std::string_view kCreatedText = "分店已新增，請在 30 分鐘內到分店主機輸入配對碼";
constexpr std::string_view kNewCodeText = "已產生新的配對碼，舊的配對碼作廢";
constexpr std::string_view kRenamedText = "已改名";
constexpr std::string_view kEnabledText = "已啟用";
constexpr std::string_view kDisabledText = "已停用，分店主機已斷線";
constexpr std::string_view kUnpairedText = "已解除配對，分店主機已斷線";
constexpr std::string_view kDeletedText = "已刪除";
constexpr std::string_view kLinkOnText = "分店連線開啟中，連線需要幾秒鐘";
constexpr std::string_view kLinkOffText = "分店連線已關閉，分店主機都會斷線";

// One form shape serves all the changes, and a route uses just the fields it needs. The others
// still show in the audit target, where id and name are written for each action.
struct BranchForm {
  http::ParamMap form;
  std::int64_t id = 0;
  std::string name;
  bool enabled = false;
};

BranchForm read_form(const HttpRequest& req) {
  BranchForm f{http::parse_query(req.body_text)};
  // A missing or unreadable id becomes 0 and is not refused here: the branch call receives 0 and
  // the audit target reads "branch=0".
  f.id = base::parse_i64(http::query_value(f.form, "id")).value_or(0);
  f.name = std::string(base::trim_space(http::query_value(f.form, "name")));
  // Anything but "1" counts as off, an absent field included, so a request that leaves `enabled`
  // out asks for disabling.
  f.enabled = http::query_value(f.form, "enabled") == "1";
  return f;
}

// Audits the action, then answers: 200 with `ok` and the members, or 400 with the refusal.
RouteResult finish(RequestContext& ctx, std::string_view action, const BranchForm& f,
                   const base::Outcome<json::Object>& outcome) {
  (void)auth::write_audit(*ctx.db, ctx.actor(), action, "branch=" + std::to_string(f.id) + " name=" + f.name,
                          outcome ? auth::AuditWord::ok : auth::AuditWord::failed);
  if (!outcome) return outcome.error();
  return base::answer_with_ok(true, *outcome);
}

json::Object said(std::string_view msg) { return json::Object{{"msg", msg}}; }

// Success members shared by the two routes that hand out a code: the bare code, and the pairing
// text built from it and this database's path.
json::Object code_answer(RequestContext& ctx, std::int64_t id, const std::string& code, std::string_view msg) {
  return json::Object{{"id", id},
                      {"code", code},
                      {"pair", branch::pairing_text(ctx.db_path, code)},
                      {"valid_minutes", branch::kPairingValidMinutes},
                      {"msg", msg}};
}

// Gives a step without a value the members of its answer. The step has already run when it arrives
// as an argument; `done` is called just after a success, and a refusal is passed on with its error
// unchanged.
template <class Done>
base::Outcome<json::Object> then(const base::Outcome<void>& step, Done done) {
  if (!step) return std::unexpected(step.error());
  return done();
}

}  // namespace

RouteResult list_branches(const HttpRequest&, RequestContext& ctx) {
  auto overview = branch::branches_overview(*ctx.db, ctx.db_path);
  if (!overview) return db::refused(overview.error()).error();
  return base::answer_with_ok(true, std::move(*overview));
}

RouteResult create_branch(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  auto made = branch::create_branch(*ctx.db, f.name);
  // The id in the answer comes from `made`, because the branch gets its number during this call.
  base::Outcome<json::Object> outcome =
      made ? base::Outcome<json::Object>(code_answer(ctx, made->id, made->code, kCreatedText))
           : std::unexpected(made.error());
  return finish(ctx, "branch_create", f, outcome);
}

RouteResult issue_branch_code(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  auto code = branch::new_pairing_code(*ctx.db, f.id);
  base::Outcome<json::Object> outcome =
      code ? base::Outcome<json::Object>(code_answer(ctx, f.id, *code, kNewCodeText))
           : std::unexpected(code.error());
  return finish(ctx, "branch_new_code", f, outcome);
}

RouteResult rename_branch(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  // The name arrives trimmed, so "  A  " is stored and audited as "A". One that is empty after
  // trimming goes on to rename_branch, which decides on it.
  return finish(ctx, "branch_rename", f, then(branch::rename_branch(*ctx.db, f.id, f.name), [] { return said(kRenamedText); }));
}

RouteResult enable_branch(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  // One route serves both directions, so the audit action and the message each follow `enabled`:
  // "enabled=0" is recorded as branch_disable.
  return finish(ctx, f.enabled ? "branch_enable" : "branch_disable", f,
                then(branch::set_branch_enabled(*ctx.db, f.id, f.enabled),
                     [&] { return said(f.enabled ? kEnabledText : kDisabledText); }));
}

RouteResult unpair_branch(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  return finish(ctx, "branch_unpair", f, then(branch::unpair_branch(*ctx.db, f.id), [] { return said(kUnpairedText); }));
}

RouteResult delete_branch(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  // The name in the audit row is the one the form sent, not one looked up, so it stays empty
  // unless the request carries it beside the id.
  return finish(ctx, "branch_delete", f, then(branch::delete_branch(*ctx.db, f.id), [] { return said(kDeletedText); }));
}

RouteResult switch_branch_link(const HttpRequest& req, RequestContext& ctx) {
  const auto f = read_form(req);
  // Switches the link as a whole: the call gets the database path and the flag, and no branch id.
  return finish(ctx, f.enabled ? "branch_link_on" : "branch_link_off", f,
                then(branch::switch_branch_link(ctx.db_path, f.enabled),
                     [&] { return said(f.enabled ? kLinkOnText : kLinkOffText); }));
}

RouteResult answer_unknown_branches_path(const HttpRequest&, RequestContext&) {
  return base::Refusal{base::RefusalKind::not_found, std::string(branch::kNotFoundText)};
}

}  // namespace api
