/*
 * Answers three questions about the dealer brand: what the card says, what its images are, and
 * which dealer a typed code belongs to. The card and the image call read the saved cloud state
 * afresh each time and pass through valid_image, so a file that is missing or does not match its
 * digest is neither announced nor served. The code lookup does not touch that state: it checks the
 * code locally, sends one GET without a site token and turns the status into a name or a refusal.
 */
#include "cloud/brand.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/json.h"
#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/heartbeat.h"
#include "crypto/sha256.h"
#include "base/utf8.h"

namespace cloud {
namespace {

namespace json = base::json;

constexpr std::string_view kDealerPath = "/api/v1/dealer?code=";
constexpr std::chrono::seconds kDealerTimeLimit{10};
constexpr std::size_t kMaxDealerAnswerBytes = 16384;
constexpr std::size_t kMinCodeChars = 3;
constexpr std::size_t kMaxCodeChars = 12;
constexpr std::size_t kVersionDigits = 8;

// Without a usable state this gives a default value, which the field readers turn into empty
// texts, so the card comes out blank instead of failing.
json::Value loaded_brand(const std::string& db_path) {
  auto state = load_cloud_state(db_path);
  return state ? state->brand : json::Value();
}

// The kind is checked first because it becomes both a field name and part of a file path. The
// digest is compared as text, so it must be spelled as sha256_hex writes it. The bytes returned
// are the very ones that were hashed; the file is not read again.
std::optional<BrandImage> valid_image(const std::string& db_path, const json::Value& brand, std::string_view kind) {
  if (kind != kLogoKind && kind != kLineQrKind) return std::nullopt;
  const std::string digest = json_str_field(brand, kind);
  if (digest.empty()) return std::nullopt;
  std::ifstream in(brand_image_path(db_path, kind), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto type = brand_image_type(bytes);
  if (!type || crypto::sha256_hex(bytes) != digest) return std::nullopt;
  return BrandImage{std::move(bytes), *type};
}

// Digests starting 1a2b3c4d and 99887766 give the card a `v` of 1a2b3c4d99887766, which changes
// with either image. A missing or shorter digest adds nothing.
std::string version_part(const json::Value& brand, std::string_view kind) {
  const std::string digest = json_str_field(brand, kind);
  return digest.size() < kVersionDigits ? std::string() : digest.substr(0, kVersionDigits);
}

// Plain ASCII ranges, independent of the locale. The code is put into the query string without
// escaping, which works because these characters need none.
bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

base::Document brand_card_api(const std::string& db_path) {
  const json::Value brand = loaded_brand(db_path);
  return base::answer_with_ok(true, json::Object{
                                        {"email", json_str_field(brand, "email")},
                                        {"line", json_str_field(brand, "line")},
                                        {"line_qr", valid_image(db_path, brand, kLineQrKind).has_value()},
                                        {"logo", valid_image(db_path, brand, kLogoKind).has_value()},
                                        {"name", json_str_field(brand, "name")},
                                        {"phone", json_str_field(brand, "phone")},
                                        {"v", version_part(brand, kLogoKind) + version_part(brand, kLineQrKind)},
                                    });
}

std::optional<BrandImage> serve_brand_image(const std::string& db_path, std::string_view kind) {
  // Turns an unknown kind away before the state file is read.
  if (kind != kLogoKind && kind != kLineQrKind) return std::nullopt;
  return valid_image(db_path, loaded_brand(db_path), kind);
}

base::Outcome<std::string> lookup_dealer_code(std::string_view raw) {
  const std::string_view code = base::trim_space(raw);
  if (code.size() < kMinCodeChars || code.size() > kMaxCodeChars)
    return base::refuse(base::RefusalKind::not_found, kDealerNotFoundText);
  for (char c : code)
    if (!is_code_char(c)) return base::refuse(base::RefusalKind::not_found, kDealerNotFoundText);
  auto got = cloud_get(cloud_base_url(), std::string(kDealerPath) + std::string(code), nullptr, kMaxDealerAnswerBytes,
                       kDealerTimeLimit);
  if (!got) return std::unexpected(got.error());
  // Stays a default value when the body is unreadable or not JSON; the status still decides, and
  // the fallback text is used below.
  json::Value answer;
  if (got->body_ok && base::is_valid_utf8(got->body)) {
    if (auto parsed = json::parse(got->body)) answer = std::move(*parsed);
  }
  if (got->status == 404) return base::refuse(base::RefusalKind::not_found, kDealerNotFoundText);
  // A 200 without a text `name` is not a result and falls through to the refusal at the end.
  if (got->status == 200) {
    if (const json::Value* name = answer.find("name"); name && name->is_string()) return name->text;
  }
  return base::refuse(base::RefusalKind::unavailable, json_msg_or(answer, kDealerLaterText));
}

}  // namespace cloud
