/*
 * Stores one JPEG photo and one thumbnail per person and hands them out as data URLs inside JSON
 * answers. Reading and saving first ask whether the photo feature is switched on: the readers then
 * answer with `enabled` false, while saving is refused. Images arrive as base64, are checked in
 * decoded form and are kept as blobs, then encoded again when read.
 */
#include "people/photos.h"

#include <algorithm>

#include "base/json_writer.h"
#include "auth/self_service_switches.h"
#include "xlsx/base64.h"

namespace people {
namespace {

constexpr std::string_view kPhotosOffText = "人員照片功能未啟用";
constexpr std::string_view kNotJpegText = "照片格式無效，請重新選擇圖片";
constexpr std::string_view kTooLargeText = "照片檔案過大，請重新選擇圖片";
constexpr std::string_view kNoPersonText = "找不到這位人員";

}  // namespace

std::string photo_data_url(std::string_view bytes) { return "data:image/jpeg;base64," + xlsx::base64_encode(bytes); }

// Looks at the opening and closing markers only and does not decode the image. The minimum of 5
// keeps the two from overlapping: the four bytes FF D8 FF D9 would otherwise pass, with the second
// FF counted in both.
bool is_jpeg(std::string_view bytes) {
  return bytes.size() >= 5 && bytes.starts_with("\xFF\xD8\xFF") && bytes.ends_with("\xFF\xD9");
}

bool photos_on(db::Db& db) { return auth::self_service_enabled(db, "photos"); }

// Needs both switches, so turning photos off also turns off self upload.
bool self_upload_on(db::Db& db) { return photos_on(db) && auth::self_service_enabled(db, "photo_upload"); }

db::Result<base::Document> get_person_photo(db::Db& db, std::uint32_t user_no) {
  if (!photos_on(db)) return base::answer_with_ok(true, base::json::ordered({{"enabled", false}, {"photo", nullptr}}));
  auto rows = db.query_rows("SELECT photo,updated_at FROM person_photos WHERE user_no=?1", user_no);
  if (!rows) return std::unexpected(rows.error());
  // A person without a photo is a normal answer with a null `photo`; `updated_at` appears only
  // when there is one.
  if (rows->empty()) return base::answer_with_ok(true, base::json::ordered({{"enabled", true}, {"photo", nullptr}}));
  return base::answer_with_ok(true, base::json::ordered({{"enabled", true},
                                                         {"photo", photo_data_url(rows->front()[0].s)},
                                                         {"updated_at", rows->front()[1].s}}));
}

db::Result<base::Document> get_person_thumbs(db::Db& db, const std::vector<std::uint32_t>& user_nos) {
  if (!photos_on(db))
    return base::answer_with_ok(true, base::json::ordered({{"enabled", false}, {"thumbs", base::json::Object{}}}));
  // Prepared once and reset for each number, which spares parsing the query again for every person
  // in the list.
  auto stmt = db.prepare("SELECT thumb FROM person_photos WHERE user_no=?1");
  if (!stmt) return std::unexpected(stmt.error());
  std::string thumbs;
  base::json::Writer w(thumbs);
  w.open_object();
  // Numbers beyond kMaxThumbLookups are left out without an error, so a caller with a longer list
  // must split it.
  const std::size_t count = std::min(user_nos.size(), kMaxThumbLookups);
  for (std::size_t i = 0; i < count; ++i) {
    (void)stmt->reset();
    if (auto b = stmt->bind(1, db::Value(user_nos[i])); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // Someone without a stored photo gets no member in the result, rather than a null one.
    if (!*row) continue;
    w.member(std::to_string(user_nos[i]), photo_data_url(stmt->blob(0)));
  }
  w.close_object();
  return base::answer_with_ok(true, base::json::ordered({{"enabled", true}, {"thumbs", base::json::written(std::move(thumbs))}}));
}

base::Outcome<void> save_person_photo(db::Db& db, std::uint32_t user_no, std::string_view photo_base64,
                                      std::string_view thumb_base64, std::string_view updated_by) {
  if (!photos_on(db)) return base::refuse(base::RefusalKind::conflict, kPhotosOffText);
  auto photo = xlsx::decode_base64_lenient(photo_base64);
  if (!photo) return base::refuse(base::RefusalKind::invalid_input, photo.error());
  auto thumb = xlsx::decode_base64_lenient(thumb_base64);
  if (!thumb) return base::refuse(base::RefusalKind::invalid_input, thumb.error());
  if (!is_jpeg(*photo) || !is_jpeg(*thumb)) return base::refuse(base::RefusalKind::invalid_input, kNotJpegText);
  // The limits apply to the decoded bytes, not to the longer base64 text.
  if (photo->size() > kMaxPhotoBytes || thumb->size() > kMaxThumbBytes)
    return base::refuse(base::RefusalKind::invalid_input, kTooLargeText);
  auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
  if (!exists) return db::refused(exists.error());
  if (exists->value_or(0) == 0) return base::refuse(base::RefusalKind::not_found, kNoPersonText);
  // A second save overwrites both images together, so photo and thumbnail always come from the
  // same call.
  auto stored = db.run(
      "INSERT INTO person_photos(user_no,photo,thumb,updated_by) VALUES(?1,?2,?3,?4)\n"
      "  ON CONFLICT(user_no) DO UPDATE SET photo=?2,thumb=?3,updated_by=?4,updated_at=datetime('now','localtime')",
      user_no, db::Value::blob(std::move(*photo)), db::Value::blob(std::move(*thumb)), updated_by);
  if (!stored) return db::refused(stored.error());
  return {};
}

// Works with the feature switched off too, and succeeds when there was nothing to delete.
db::Status delete_person_photo(db::Db& db, std::uint32_t user_no) {
  auto deleted = db.run("DELETE FROM person_photos WHERE user_no=?1", user_no);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace people
