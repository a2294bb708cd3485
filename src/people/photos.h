// One photo and one thumbnail per person, kept only on this computer. The browser shrinks the
// picture to JPEG; the server checks the JPEG markers and sizes and stores the bytes as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace people {

inline constexpr std::size_t kMaxPhotoBytes = 204800;
inline constexpr std::size_t kMaxThumbBytes = 32768;
inline constexpr std::size_t kMaxThumbLookups = 500;

// {"ok":true,"enabled":…,"photo":…[,"updated_at":…]}
db::Result<base::Document> get_person_photo(db::Db& db, std::uint32_t user_no);
// {"ok":true,"enabled":…,"thumbs":{"<user_no>":data URL,…}} for the first 500 positions
db::Result<base::Document> get_person_thumbs(db::Db& db, const std::vector<std::uint32_t>& user_nos);
// A refusal or database text; a refusal leaves the stored photo as it was.
base::Outcome<void> save_person_photo(db::Db& db, std::uint32_t user_no, std::string_view photo_base64,
                                                   std::string_view thumb_base64, std::string_view updated_by);
db::Status delete_person_photo(db::Db& db, std::uint32_t user_no);

std::string photo_data_url(std::string_view bytes);
bool is_jpeg(std::string_view bytes);
bool photos_on(db::Db& db);
bool self_upload_on(db::Db& db);

}  // namespace people
