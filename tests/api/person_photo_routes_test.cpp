/*
 * Covers person photos, thumbnails and QR cards, both for administrators and for employees acting
 * on their own record. SetUp seeds people who differ in card, employment and access mode, and
 * switches turns the two photo settings on or off; until it is called, photos count as disabled.
 * Handlers work on the same database file that db reads, so tests can change a row between
 * requests and inspect photos and audit rows afterwards.
 */
#include "api/person_photo_routes.h"

#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "db/settings.h"
#include "people/person_card.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"
#include "xlsx/base64.h"

namespace {

using Json = nlohmann::json;
using testing_support::ApiCaller;
using testing_support::form_encode;

// Builds base64 of a file with just the JPEG start and end bytes around filler. The size is that
// of the decoded bytes and must be at least 5, or the two markers would overlap; below 2, size - 2
// wraps around and replace throws.
std::string jpeg(std::size_t size) {
  std::string bytes(size, 'x');
  bytes.replace(0, 3, "\xFF\xD8\xFF");
  bytes.replace(size - 2, 2, "\xFF\xD9");
  return xlsx::base64_encode(bytes);
}

class PersonPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(3,'王小明',786777,'active'),"
                        "(5,'陳離',65535,'inactive'),(7,'李零',0,'inactive'),(8,'林QR',4294901762,'active');"
                        "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(5,0,0,1),(8,1,0,1)"));
  }
  void switches(bool photos, bool upload) {
    ASSERT_TRUE(db::upsert_app_setting(db, "photos_enabled", photos ? "1" : "0"));
    ASSERT_TRUE(db::upsert_app_setting(db, "self_service_photo_upload", upload ? "1" : "0"));
  }
  // Photo and thumbnail are form-encoded because base64 may contain '+', which a form body would
  // turn into a space. The user number goes in raw so that tests control its exact encoding.
  Json save(const std::string& user_no, const std::string& photo, const std::string& thumb) {
    return Json::parse(ApiCaller(t.path())
                           .post(api::store_person_photo, "/api/people/photo",
                                 "user_no=" + user_no + "&photo=" + form_encode(photo) + "&thumb=" + form_encode(thumb))
                           .body);
  }
  // An employee has no permissions at all, only an optional binding to a person; nullopt stands
  // for an account bound to nobody.
  ApiCaller employee(std::optional<std::uint32_t> user_no) {
    ApiCaller c(t.path());
    c.username = "emp";
    c.permissions = {};
    c.user_no = user_no;
    return c;
  }
  testing_support::TempDb t;
  db::Db db;
};

// Runs without calling switches. Reads still succeed and report enabled as false, storing is
// refused, and deleting stays possible, even for a person who has no photo.
TEST_F(PersonPhotos, SwitchedOffPhotosAreNeitherShownNorStored) {
  const ApiCaller admin(t.path());
  EXPECT_EQ(admin.get(api::read_person_photo, "/api/people/photo?user_no=3").body, R"({"ok":true,"enabled":false,"photo":null})");
  EXPECT_EQ(admin.get(api::list_person_thumbs, "/api/people/photos?users=3").body, R"({"ok":true,"enabled":false,"thumbs":{}})");
  EXPECT_EQ(save("3", jpeg(100), jpeg(50))["msg"], "人員照片功能未啟用");
  EXPECT_EQ(Json::parse(employee(3).post(api::store_own_photo, "/api/self/photo", "photo=x&thumb=y").body)["msg"],
            "目前未開放員工自行上傳照片");
  EXPECT_EQ(Json::parse(admin.post(api::remove_person_photo, "/api/people/photo/delete", "user_no=3").body)["msg"], "已刪除照片");
  const auto own = employee(3).get(api::read_own_photo, "/api/self/photo");
  EXPECT_EQ(own.body, R"({"ok":true,"enabled":false,"photo":null,"can_upload":false})");
  // An unbound account is refused before the switch matters: its upload gets 403, not the text
  // about uploads being closed.
  EXPECT_EQ(employee(std::nullopt).get(api::read_own_photo, "/api/self/photo").status, "403 Forbidden");
  EXPECT_EQ(employee(std::nullopt).post(api::store_own_photo, "/api/self/photo", "").status, "403 Forbidden");
}

TEST_F(PersonPhotos, UploadsAreCheckedJpegsWithinTheirSizes) {
  switches(true, true);
  // Valid base64 with a PNG signature, so it fails on format rather than on encoding.
  const std::string png = xlsx::base64_encode("\x89PNG\r\n\x1a\n0000");
  std::string wrapped = jpeg(3000);
  // A line break inside the base64 text is tolerated.
  wrapped.insert(76, "\r\n");
  while (wrapped.ends_with('=')) wrapped.pop_back();
  // The limits apply to decoded bytes and are inclusive: 204800 for the photo and 32768 for the
  // thumbnail, with one byte more refused. The four-byte thumbnail has the right first three and
  // last two bytes, but they share one, so it is too short. "%2B3" decodes to "+3" and is
  // accepted; a raw "+3" decodes to " 3" and is not.
  struct Case {
    std::string user_no, photo, thumb, msg;
  } cases[] = {
      {"3", jpeg(204800), jpeg(32768), "照片已儲存"},
      {"3", wrapped, jpeg(100), "照片已儲存"},
      {"3", jpeg(100), jpeg(32769), "照片檔案過大，請重新選擇圖片"},
      {"3", jpeg(204801), jpeg(100), "照片檔案過大，請重新選擇圖片"},
      {"3", png, jpeg(100), "照片格式無效，請重新選擇圖片"},
      {"3", jpeg(100), xlsx::base64_encode("\xFF\xD8\xFF\xD9"), "照片格式無效，請重新選擇圖片"},
      {"3", "data:image/jpeg;base64," + jpeg(100), jpeg(100), "檔案內容編碼無效"},
      {"4", jpeg(100), jpeg(100), "找不到這位人員"},
      {"%2B3", jpeg(100), jpeg(100), "照片已儲存"},
      {"+3", jpeg(100), jpeg(100), "人員編號無效"},
      {"-3", jpeg(100), jpeg(100), "人員編號無效"},
      {"12a", jpeg(100), jpeg(100), "人員編號無效"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.user_no, c.photo, c.thumb)["msg"], c.msg) << c.user_no << " " << c.msg;
  // Three of the cases succeed for person 3, and the "%2B3" one is recorded under the plain number
  // as well.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='person_photo_save' AND target='3'").value(), 3);

  const Json own = Json::parse(employee(3).post(api::store_own_photo, "/api/self/photo", "photo=" + form_encode(jpeg(200)) +
                                                                                           "&thumb=" + form_encode(jpeg(60)))
                                   .body);
  EXPECT_EQ(own["msg"], "照片已更新");
  // A self-service upload is recorded as made by the person, with the account name in brackets.
  EXPECT_EQ(db.query_rows("SELECT updated_by,length(photo) FROM person_photos WHERE user_no=3").value()[0][0].s, "本人（emp）");
  const auto photo = Json::parse(employee(3).get(api::read_own_photo, "/api/self/photo").body);
  EXPECT_EQ(photo["can_upload"], true);
  // "/9j/" is the base64 form of the bytes FF D8 FF.
  EXPECT_TRUE(photo["photo"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));

  ASSERT_TRUE(db.exec("DELETE FROM users WHERE user_no=3"));
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM person_photos").value(), 0);  // the photo goes with the person
}

TEST_F(PersonPhotos, ThumbnailsFollowTheListedPositions) {
  switches(true, false);
  // Adds people 10 to 609, 600 in all, which is more than one request will serve.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i+1 FROM n WHERE i<609) "
                      "INSERT INTO users(user_no,name) SELECT i,'p' FROM n"));
  const std::string thumb(xlsx::decode_base64_lenient(jpeg(10)).value());
  ASSERT_TRUE(db.run("INSERT INTO person_photos(user_no,photo,thumb) SELECT user_no,?1,?1 FROM users", db::Value::blob(thumb)));
  const ApiCaller admin(t.path());
  const std::string url = "data:image/jpeg;base64," + jpeg(10);
  // Compared as text because parsing would merge the repeated key "3". Duplicates are answered
  // twice, while the empty and non-numeric entries are dropped.
  EXPECT_EQ(admin.get(api::list_person_thumbs, "/api/people/photos?users=3,+x,,3").body,
            R"({"ok":true,"enabled":true,"thumbs":{"3":")" + url + R"(","3":")" + url + R"("}})");
  std::string many = "/api/people/photos?users=4";  // 4 has no person: no member
  for (int u = 10; u < 610; ++u) many += "," + std::to_string(u);
  // 601 numbers are listed and the first 500 are used. Position 4 takes one of those places
  // without yielding a thumbnail, which leaves 499.
  EXPECT_EQ(Json::parse(admin.get(api::list_person_thumbs, many).body)["thumbs"].size(), 499u);
}

// The seeded people fail several checks at once to pin the order. #7 has left and has no card, and
// hears about the card; #5 has left and has mode 0, and hears about having left.
TEST_F(PersonPhotos, CardsCheckCardEmploymentAndAccessInThatOrder) {
  const ApiCaller admin(t.path());
  const auto card = [&](const std::string& user_no) {
    return Json::parse(admin.get(api::read_person_card, "/api/people/card-qr?user_no=" + user_no).body);
  };
  EXPECT_EQ(card(""), (Json{{"ok", false}, {"msg", "人員編號無效；新人員請先儲存"}}));
  EXPECT_EQ(card("4")["msg"], "找不到這位人員");
  EXPECT_EQ(card("7")["msg"], "這位還沒有卡號；先填卡號（或按「產生 QR 專用卡號」）並儲存、寫入卡機");
  EXPECT_EQ(card("5")["msg"], "這位已離職，不能產生 QR Code");
  ASSERT_TRUE(db.exec("UPDATE user_access SET mode=0 WHERE user_no=8"));
  EXPECT_EQ(card("8")["msg"], "這位的卡片已停用，QR Code 也不能通行；先恢復卡片再產生");
  ASSERT_TRUE(db.exec("UPDATE user_access SET mode=1 WHERE user_no=8"));

  const Json shown = card("3");  // no access row counts as mode 1
  // 786777 = 12*65536 + 345. Person 8's tag 4294901762 = 65535*65536 + 2 gives 65535:00002 in the
  // same way.
  EXPECT_EQ(shown["card"], "12:00345");
  EXPECT_EQ(shown["qr_only"], false);
  EXPECT_EQ(shown["name"], "王小明");
  EXPECT_TRUE(shown["svg"].get<std::string>().starts_with("<svg"));
  EXPECT_EQ(people::qr_card_text(786777), "QRCo55W0001200345.");
  EXPECT_EQ(card("8")["qr_only"], true);
  EXPECT_EQ(Json::parse(employee(8).get(api::read_own_card, "/api/self/card-qr").body)["card"], "65535:00002");
  EXPECT_EQ(Json::parse(employee(std::nullopt).get(api::read_own_card, "/api/self/card-qr").body)["msg"],
            "這個帳號沒有綁定人員，無法顯示 QR Code");
  // One row for each card shown: 3 and 8 by the administrator, then 8 by the employee. The refused
  // requests above leave none.
  const auto audits = db.query_rows("SELECT target||' '||outcome FROM auth_audit WHERE action='card_qr_issue' ORDER BY id").value();
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_EQ(audits[0][0].s, "user_no=3 admin");
  EXPECT_EQ(audits[2][0].s, "user_no=8 self");
}

}  // namespace

namespace {

// The first half of the proposed number must be 65000 or more and the second half is padded to
// five digits. A proposal is no issued card, so the audit count stays as it was.
TEST_F(PersonPhotos, QrCardNumbersAreProposedFromTheQrOnlyRangeWithoutStoring) {
  const auto before = db.query_int("SELECT COUNT(*) FROM auth_audit").value();
  const Json answer = Json::parse(ApiCaller(t.path()).post(api::propose_qr_card_number, "/api/people/qr-card-number", "").body);
  ASSERT_EQ(answer["ok"], true);
  const std::string card = answer["card"];
  const auto colon = card.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_GE(std::stoi(card.substr(0, colon)), 65000);
  EXPECT_EQ(card.size() - colon - 1, 5u);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_audit").value(), before);
}

}  // namespace
