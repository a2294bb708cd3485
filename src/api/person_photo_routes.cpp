#include "api/person_photo_routes.h"

#include <fmt/core.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/answers.h"
#include "http/params.h"
#include "people/card_assignment.h"
#include "people/people_texts.h"
#include "people/person_card.h"
#include "people/photos.h"

namespace api {
namespace {

using people::kBadUserNoText;
constexpr std::string_view kBadCardUserNoText = "人員編號無效；新人員請先儲存";
constexpr std::string_view kNoLinkedPersonText = "此帳號沒有對應的人員";
constexpr std::string_view kNoLinkedCardText = "這個帳號沒有綁定人員，無法顯示 QR Code";
constexpr std::string_view kSelfUploadClosedText = "目前未開放員工自行上傳照片";
constexpr std::string_view kPhotoSavedText = "照片已儲存";
constexpr std::string_view kPhotoDeletedText = "已刪除照片";
constexpr std::string_view kOwnPhotoSavedText = "照片已更新";
constexpr std::string_view kOwnUploaderLabel = "本人（{}）";

std::optional<std::uint32_t> user_no_of(const http::ParamMap& m) {
  if (!http::find_param(m, "user_no")) return std::nullopt;
  return base::parse_u32(http::query_value(m, "user_no"));
}

}  // namespace

RouteResult list_person_thumbs(const HttpRequest& req, RequestContext& ctx) {
  const auto m = http::parse_query(req.query);
  std::vector<std::uint32_t> user_nos;
  for (const auto piece : base::split(http::query_value(m, "users"), ',')) {
    if (auto user_no = base::parse_u32(base::trim_space(piece))) user_nos.push_back(*user_no);
  }
  return document_or_500(people::get_person_thumbs(*ctx.db, user_nos));
}

RouteResult read_person_photo(const HttpRequest& req, RequestContext& ctx) {
  const auto user_no = user_no_of(http::parse_query(req.query));
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadUserNoText)};
  return document_or_500(people::get_person_photo(*ctx.db, *user_no));
}

RouteResult store_person_photo(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auto user_no = user_no_of(form);
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadUserNoText)};
  auto saved = people::save_person_photo(*ctx.db, *user_no, http::query_value(form, "photo"), http::query_value(form, "thumb"),
                                         principal(ctx).username);
  if (!saved) return saved.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), "person_photo_save", std::to_string(*user_no), auth::AuditWord::ok);
  return base::said(kPhotoSavedText);
}

RouteResult remove_person_photo(const HttpRequest& req, RequestContext& ctx) {
  const auto user_no = user_no_of(http::parse_query(req.body_text));
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadUserNoText)};
  if (auto deleted = people::delete_person_photo(*ctx.db, *user_no); !deleted) {
    return base::Refusal{base::RefusalKind::storage, deleted.error().display()};
  }
  (void)auth::write_audit(*ctx.db, ctx.actor(), "person_photo_delete", std::to_string(*user_no), auth::AuditWord::ok);
  return base::said(kPhotoDeletedText);
}

RouteResult read_own_photo(const HttpRequest&, RequestContext& ctx) {
  const auto user_no = principal(ctx).user_no;
  if (!user_no) return refused(kNoLinkedPersonText);
  auto photo = people::get_person_photo(*ctx.db, *user_no);
  if (!photo) return base::Refusal{base::RefusalKind::storage, photo.error().display()};
  base::Document body = std::move(*photo);
  body.body.members.emplace_back("can_upload", people::self_upload_on(*ctx.db));
  return body;
}

RouteResult store_own_photo(const HttpRequest& req, RequestContext& ctx) {
  const auto& who = principal(ctx);
  if (!who.user_no) return refused(kNoLinkedPersonText);
  if (!people::self_upload_on(*ctx.db)) return base::Refusal{base::RefusalKind::forbidden, std::string(kSelfUploadClosedText)};
  const auto form = http::parse_query(req.body_text);
  auto saved = people::save_person_photo(*ctx.db, *who.user_no, http::query_value(form, "photo"),
                                         http::query_value(form, "thumb"), fmt::format(kOwnUploaderLabel, who.username));
  if (!saved) return saved.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), "person_photo_self", std::to_string(*who.user_no), auth::AuditWord::ok);
  return base::said(kOwnPhotoSavedText);
}

RouteResult read_person_card(const HttpRequest& req, RequestContext& ctx) {
  const auto user_no = user_no_of(http::parse_query(req.query));
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadCardUserNoText)};
  auto card = people::show_person_card(*ctx.db, *user_no, ctx.actor(), "admin");
  if (!card) return card.error();
  return std::move(*card);
}

RouteResult read_own_card(const HttpRequest&, RequestContext& ctx) {
  const auto user_no = principal(ctx).user_no;
  if (!user_no) return base::Refusal{base::RefusalKind::not_found, std::string(kNoLinkedCardText)};
  auto card = people::show_person_card(*ctx.db, *user_no, ctx.actor(), "self");
  if (!card) return card.error();
  return std::move(*card);
}

RouteResult propose_qr_card_number(const HttpRequest&, RequestContext& ctx) {
  auto number = people::allocate_qr_card_number(*ctx.db);
  if (!number) return number.error();
  return base::answer_with_ok(true, base::json::ordered({{"card", base::card_code_text(*number)}}), 1);
}

}  // namespace api
