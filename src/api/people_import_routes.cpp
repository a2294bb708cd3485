/*
 * Takes a people file from upload to stored people in separate requests: convert turns Base64 into
 * CSV text with notes, preview checks such a table, and apply writes it. No state is kept between
 * them, so the client sends the table again each time, and apply derives mode and fill from its
 * own query. Preview and apply share the permission rule that a table setting access needs
 * `access` besides `people`. The default table is a fourth entry that yields CSV directly.
 */
#include "api/people_import_routes.h"

#include <algorithm>

#include "auth/person_login.h"
#include "auth/route_permissions.h"
#include "base/json.h"
#include "base/strings.h"
#include "http/params.h"
#include "people_import/default_usr.h"
#include "people_import/import_apply.h"
#include "people_import/import_preview.h"
#include "people_import/people_csv.h"
#include "people_format/people_file.h"
#include "xlsx/base64.h"

namespace api {
namespace {

constexpr std::string_view kContentCsvUtf8 = "text/csv; charset=utf-8";
constexpr std::string_view kUpdateModePiece = "mode=update";

// Compares whole pieces of the undecoded query, so "fill=clear&mode=update" matches while
// "mode=Update" or "mode=update1" does not.
bool update_mode(std::string_view raw_query) {
  const auto pieces = base::split(raw_query, '&');
  return std::find(pieces.begin(), pieces.end(), kUpdateModePiece) != pieces.end();
}

// Maps the HTTP layer's fill mode to the import's own type. With neither clear nor empty requested
// the result is keep.
people_import::ImportFill fill_of(std::string_view raw_query) {
  switch (http::import_fill_mode(raw_query)) {
    case http::FillMode::Clear:
      return people_import::ImportFill::clear;
    case http::FillMode::Empty:
      return people_import::ImportFill::empty;
    case http::FillMode::Neither:
      break;
  }
  return people_import::ImportFill::keep;
}

}  // namespace

RouteResult preview_people_import(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  // A table above a megabyte arrives in a temporary file.
  const auto table = whole_body_text(req);
  if (!table)
    return base::Refusal{base::RefusalKind::unavailable, std::string(kBodyUnreadableText)};
  // The header decides which rights are needed, so this check has to come after the body is read
  // and before the import sees the table.
  if (people_import::table_sets_access(*table) && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  auto preview = people_import::preview_people_import(*ctx.db, *table, update_mode(req.query), fill_of(req.query));
  // A table that does not check is a preview that says why, at 200 whatever the refusal's kind.
  if (!preview) return base::Sentence{false, std::move(preview.error().refusal.text)};
  return base::answer_with_ok(true, std::move(*preview));
}

RouteResult apply_people_import(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const auto table = whole_body_text(req);
  if (!table)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kBodyUnreadableText)};
  if (people_import::table_sets_access(*table) && !holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  // The arguments must be built exactly as in the preview; otherwise the user would confirm one
  // result and get another.
  auto applied =
      people_import::apply_people_import(*ctx.db, *table, update_mode(req.query), fill_of(req.query), ctx.actor());
  if (!applied) return applied.error();
  return base::said(*applied);
}

RouteResult read_default_usr(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  auto table = people_import::default_usr_path();
  if (!table) return table.error();
  // Despite the callee's name its value is the table text itself, sent as a plain CSV body without
  // the JSON wrapping of the other answers.
  return http::HttpResponse{http::kStatusOk, kContentCsvUtf8, std::move(*table)};
}

RouteResult convert_people_file(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  // The whole body is the Base64 text, so the file's name can only travel in the query.
  const http::ParamMap query = http::parse_query(req.query);
  const auto body = whole_body_text(req);
  // 503, not the row's 200: nothing was read, so there is nothing the page could correct.
  if (!body) return http::at_its_kind(base::RefusalKind::unavailable, kBodyUnreadableText);
  auto bytes = xlsx::decode_base64_lenient(*body);
  if (!bytes) return base::Refusal{base::RefusalKind::invalid_input, bytes.error()};
  auto converted = people_format::parse_people_import_file(*ctx.db, http::query_value(query, "name"), *bytes, holds(ctx, "access"));
  if (!converted) return base::Refusal{base::RefusalKind::invalid_input, converted.error()};
  namespace json = base::json;
  return base::answer_with_ok(true,
                              json::Object{{"csv", std::move(converted->csv)},
                                           {"formatted", converted->formatted},
                                           {"notes", json::Array(converted->notes.begin(), converted->notes.end())}});
}

}  // namespace api
