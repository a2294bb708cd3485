// A fresh database for the people import with a few stored people, a lift car with floors 3, 5
// and 7, and the preview route called as the route chain hands it a request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/people_import_routes.h"
#include "base/json.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace people_import_test {

namespace json = base::json;

// Builds the world a people import test runs in and reads the answers back. Tests store rows
// through db, and the preview helpers hand the route the path of the same database, so whatever a
// preview should see must be stored before it is called. The functions after the class pick values
// out of the JSON answer and fall back to false, an empty text, -1 or an empty value, so that a
// missing field fails an expectation.
class PeopleImportDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  // A stored person with a live identity.
  void person(std::uint32_t user_no, const std::string& name, const std::string& emp_id = {}, std::uint32_t card = 0,
              std::uint32_t pin = 0) {
    // Card 0 stores an empty card_display; another number is stored as its decimal text, so 786777
    // becomes "786777".
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(?1,?2,?3,?4,?5,?6)",
                       user_no, name, emp_id, card, card ? std::to_string(card) : std::string(), pin));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
  }

  void lift_floors(std::initializer_list<const char*> names) {
    ASSERT_TRUE(db.run("INSERT INTO lift_cars(name,device_key) VALUES('A 梯','10.0.0.9:1621@1')"));
    // Read before the floors go in, because each insert below moves last_insert_rowid on. The
    // relay reuses ?2, so the third floor gets seq 3 and relay 3.
    const std::int64_t car = db.last_insert_rowid();
    int seq = 0;
    for (const char* n : names) {
      ++seq;
      ASSERT_TRUE(db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,?2,?3,?2)", car, seq, n));
    }
  }

  testing_support::ApiReply post_preview(const std::string& csv, const std::string& query = {},
                                         std::vector<std::string> permissions = {"people", "access"}) const {
    testing_support::ApiCaller c(t.path());
    c.permissions = std::move(permissions);
    return c.post(api::preview_people_import, "/api/people/import/preview" + (query.empty() ? "" : "?" + query), csv);
  }

  // A refused table is also answered with 200 OK, with ok false and the reason in msg, so a test
  // of another status calls post_preview.
  json::Value preview(const std::string& csv, const std::string& query = {}) const {
    const auto reply = post_preview(csv, query);
    EXPECT_EQ(reply.status, "200 OK");
    auto doc = json::parse(reply.body);
    EXPECT_TRUE(doc) << reply.body;
    return doc ? *doc : json::Value();
  }

  testing_support::TempDb t;
  db::Db db;
};

inline bool ok_of(const json::Value& doc) {
  const json::Value* ok = doc.find("ok");
  return ok && ok->boolean;
}
inline std::string msg_of(const json::Value& doc) {
  const json::Value* m = doc.find("msg");
  return m ? m->text : std::string();
}
inline std::int64_t int_of(const json::Value& doc, const char* name) {
  const json::Value* m = doc.find(name);
  return m ? m->as_int64().value_or(-1) : -1;
}
// The fallback is static because a reference is returned: it must outlive the call.
inline const json::Value& row_of(const json::Value& doc, std::size_t i) {
  static const json::Value none;
  const json::Value* rows = doc.find("rows");
  return rows && i < rows->array.size() ? rows->array[i] : none;
}
inline std::vector<std::string> texts_of(const json::Value& doc, const char* name) {
  std::vector<std::string> out;
  if (const json::Value* a = doc.find(name))
    for (const auto& v : a->array) out.push_back(v.text);
  return out;
}

}  // namespace people_import_test
