// The audit search through its trigram index answers exactly as the literal match over the whole
// table, whatever part of the rows the index holds.
#include "people/audit_log.h"
#include "http/answers.h"
#include "people/audit_words.h"

#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include <chrono>
#include <string>
#include <vector>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

// The search as a plain scan: the reference the index must agree with. ?8 holds the actions whose
// words hold the text, ?9 the paths of the calls whose names do, ?10 the path heads of the parts of
// the system a refused call reads by, ?11 the outcomes whose words hold it.
constexpr std::string_view kLiteralSearch =
    "SELECT x.id FROM auth_audit x "
    "WHERE (?1='' OR x.action=?1) AND (?2='' OR x.created_at>=datetime(?2,'utc')) "
    "AND (?3='' OR x.created_at<datetime(?3,'+1 day','utc')) "
    "AND (?4='' OR x.action LIKE ?7 ESCAPE '\\' OR x.target LIKE ?7 ESCAPE '\\' "
    "OR x.action IN (SELECT value FROM json_each(?8)) "
    "OR (x.action IN ('request','result','permission_denied','support_request') "
    "AND rtrim(substr(x.target,1,instr(x.target||'?','?')),'?') IN (SELECT value FROM json_each(?9))) "
    "OR (x.action IN ('permission_denied','support_request') AND EXISTS(SELECT 1 FROM json_each(?10) "
    "WHERE x.target LIKE value||'/%' OR x.target=value)) "
    "OR x.outcome IN (SELECT value FROM json_each(?11)) "
    "OR x.actor_id IN (SELECT id FROM auth_accounts WHERE username LIKE ?7 ESCAPE '\\' "
    "UNION ALL SELECT -id FROM auth_support_sessions WHERE operator LIKE ?7 ESCAPE '\\' "
    "UNION ALL SELECT p.account_id FROM auth_account_people p JOIN users u ON u.user_no=p.user_no "
    "WHERE u.name LIKE ?7 ESCAPE '\\')) "
    "ORDER BY x.id DESC LIMIT ?5 OFFSET ?6";

// The calls the search finds by name: one, as the route table would answer for its name.
std::vector<std::string> calls_named(std::string_view text) {
  return std::string_view("儲存人員").find(text) != std::string_view::npos ? std::vector<std::string>{"/api/user/save"}
                                                                           : std::vector<std::string>{};
}

std::string json_texts(const std::vector<std::string>& texts) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& t : texts) a.push_back(t);
  return a.dump();
}

std::vector<std::string> outcomes(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view o : people::outcomes_worded(text)) out.emplace_back(o);
  return out;
}

std::string like_pattern(const std::string& text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

// Rows of Chinese and ASCII texts; each appears in both halves so that the index and the rows
// above its mark both hold matches.
constexpr const char* kTexts[][2] = {
    {"person_save", "#12 王小明；門組 大門"},
    {"person_save", "user_no=1"},
    {"person_save", "user_no=12"},
    {"device_save", "卡機 大門-1 (192.168.1.20:1621)"},
    {"request", "/api/user/save?x=1"},
    {"result", "/api/user/save?x=1"},
    {"account_save", "Mary;群組=人事"},
    {"note", "say \"hi\" now"},
    {"note", "100%_x\\y"},
    {"door_open", "Äbc-門禁"},
    {"door_open", "äBC 門禁紀錄"},
    {"backup", "備份 2026-03-01 🙂 完成"},
    {"login", "王小明"},
    {"login", "clerk\nsecond line"},
    {"setup", "mary"},
    {"request", "/api/user/save"},
    {"permission_denied", "/api/branch-host"},
    {"permission_denied", "/api/branch-hostess"},
    {"support_request", "/api/branch-host/pair"},
    // Texts shorter than a trigram, which only the rows themselves show.
    {"note", "Ok"},
    {"note", "門"},
};

class AuditSearchIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(7,'mary','x','admin');"
                        "INSERT INTO users(user_no,name) VALUES(12,'王小明');"
                        "INSERT INTO auth_account_people(account_id,user_no) VALUES(7,12);"
                        "INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) "
                        "VALUES(3,x'01','c','安裝商阿明',0)"));
  }
  void add_rows(int round) {
    int i = 0;
    for (const auto& text : kTexts) {
      const int actor[] = {7, -3, 0};
      ASSERT_TRUE(db.run("INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) "
                         "VALUES(NULLIF(?1,0),?2,?3,?5,datetime('2026-03-01','+'||?4||' hours'))",
                         actor[i % 3], text[0], text[1], round * 40 + i * 3, i % 5 == 0 ? "approved" : "ok"));
      ++i;
    }
  }
  std::vector<std::int64_t> literal(const people::AuditLogQuery& q) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> actions;
    for (std::string_view a : people::actions_worded(q.search)) actions.emplace_back(a);
    auto rows = db.query_rows(kLiteralSearch, q.action, base::format_date_or_blank(q.from),
                              base::format_date_or_blank(q.to), q.search, q.limit, q.offset, like_pattern(q.search),
                              json_texts(actions), json_texts(q.search.empty() ? std::vector<std::string>{}
                                                                                 : calls_named(q.search)),
                              json_texts(people::call_areas_worded(q.search)), json_texts(outcomes(q.search)));
    EXPECT_TRUE(rows);
    for (const auto& r : *rows) ids.push_back(r[0].i);
    return ids;
  }
  std::vector<std::int64_t> listed(const people::AuditLogQuery& q, std::int64_t* total = nullptr) {
    std::vector<std::int64_t> ids;
    people::AuditLogQuery asked = q;
    asked.calls_named = calls_named;
    auto page = people::audit_log_list(db, asked);
    EXPECT_TRUE(page) << page.error().display();
    if (!page) return ids;
    const auto answer = nlohmann::json::parse(http::document_text(*page));
    for (const auto& row : answer["rows"]) ids.push_back(row["id"]);
    if (total) *total = answer["total"];
    return ids;
  }
  // Every search of the table against the literal scan, on each of a few pages.
  void expect_literal_answers(const char* state) {
    struct Search {
      const char* text;
      const char* action = "";
      const char* from = "";
    } searches[] = {
        {"王"}, {"大門"}, {"王小明"}, {"門禁"}, {"門禁紀錄"}, {"user_no=1"}, {"USER_NO=12"}, {"ser"},
        {"save?x=1"}, {"/api/user"}, {"äbc"}, {"Äbc"}, {"ÄBC"}, {"abc"}, {"\"hi\""}, {"0%_"}, {"%_x"},
        {"_x\\y"}, {"🙂 完"}, {"nd li"}, {"k\nse"}, {"ary"}, {"阿明"}, {"安裝商"}, {"person_saveuser"},
        {"找不到"}, {"save", "result"}, {"user_no", "person_save", "2026-03-02"}, {"門禁", "", "2026-03-03"},
        {"1"}, {""}, {"儲存人員"}, {"人員"}, {"登入"}, {"存人"}, {"首次設定"}, {"小明"}, {"儲存人員", "person_save"},
        {"分店"}, {"分店資料"}, {"BRANCH-host"}, {"成功"}, {"已核准"}, {"核准"},
        // One and two characters, through the trigrams that hold them.
        {"無此"}, {"ok"}, {"OK"}, {"k"}, {"門"}, {"禁紀"}, {"-1"}, {"BC"}, {"明；"}, {"🙂"}, {"\"h"}, {"y"},
    };
    struct Page {
      std::uint32_t limit, offset;
    } pages[] = {{100, 0}, {3, 0}, {3, 2}, {2, 13}, {5, 40}};
    for (const auto& s : searches)
      for (const auto& p : pages) {
        people::AuditLogQuery q;
        q.search = s.text;
        q.action = s.action;
        q.from = base::parse_iso_date(s.from);
        q.limit = p.limit;
        q.offset = p.offset;
        std::int64_t total = -1;
        EXPECT_EQ(listed(q, &total), literal(q)) << state << ": \"" << s.text << "\" action=" << s.action
                                                 << " from=" << s.from << " limit=" << p.limit << " offset=" << p.offset;
        // The total counts the whole result, whichever page was asked for.
        people::AuditLogQuery all = q;
        all.limit = people::kAuditPageMax;
        all.offset = 0;
        EXPECT_EQ(total, static_cast<std::int64_t>(literal(all).size()))
            << state << ": total of \"" << s.text << "\" limit=" << p.limit << " offset=" << p.offset;
      }
  }
  // What the index holds up to; the search inside a transaction leaves it as it is.
  std::int64_t mark() { return db.query_int("SELECT indexed_to FROM auth_audit_trigrams_mark")->value_or(0); }
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(AuditSearchIndex, AnswersAsTheLiteralMatchWhateverPartOfTheRowsItHolds) {
  add_rows(0);
  {
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    expect_literal_answers("nothing indexed");
  }
  ASSERT_EQ(mark(), 0);
  ASSERT_TRUE(people::index_audit_rows(db, 1000).value());
  ASSERT_EQ(mark(), std::ssize(kTexts));
  add_rows(1);
  {
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    expect_literal_answers("first half indexed");
  }
  ASSERT_EQ(mark(), std::ssize(kTexts));
  expect_literal_answers("brought up to date by the search");
  EXPECT_EQ(mark(), 2 * std::ssize(kTexts));
  {
    // As a search sees it when another one indexed more rows after it read the mark.
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("UPDATE auth_audit_trigrams_mark SET indexed_to=3"));
    expect_literal_answers("index ahead of the mark read");
  }
  // A file reopened keeps its index and its mark.
  db = schema::open_db(t.path()).value();
  expect_literal_answers("after reopening");
  // A file indexed before the grams were kept: short searches read the rows until the next
  // search has caught the grams up.
  ASSERT_TRUE(db.exec("DELETE FROM auth_audit_grams; DELETE FROM auth_audit_grams_mark"));
  {
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    expect_literal_answers("grams not kept yet");
  }
  expect_literal_answers("grams caught up by the search");
  EXPECT_EQ(db.query_int("SELECT grams_to FROM auth_audit_grams_mark")->value_or(0), mark());
}

// A row written after the index was filled is found at once, and by the index afterwards.
TEST_F(AuditSearchIndex, ARowWrittenAfterTheIndexWasFilledIsFound) {
  add_rows(0);
  people::AuditLogQuery q;
  q.search = "新卡機";
  EXPECT_TRUE(listed(q).empty());
  ASSERT_TRUE(db.exec("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(7,'device_save','新卡機 後門','ok')"));
  const std::int64_t added = db.last_insert_rowid();
  {
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    EXPECT_EQ(listed(q), std::vector<std::int64_t>{added}) << "above the mark";
  }
  EXPECT_EQ(listed(q), std::vector<std::int64_t>{added});
  EXPECT_EQ(mark(), added);
  {
    auto tx = db::Tx::deferred(db);
    ASSERT_TRUE(tx);
    EXPECT_EQ(listed(q), std::vector<std::int64_t>{added}) << "in the index";
  }
}

// While another connection holds the write lock, a search answers from the rows themselves at
// once instead of waiting for the lock; the next search indexes them.
TEST_F(AuditSearchIndex, ASearchDoesNotWaitBehindAWriter) {
  add_rows(0);
  people::AuditLogQuery q;
  q.search = "門組 大門";
  const std::vector<std::int64_t> expected = literal(q);
  ASSERT_EQ(expected.size(), 1u);
  db::Db writer = schema::open_db(t.path()).value();
  {
    auto held = db::Tx::immediate(writer);
    ASSERT_TRUE(held);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(listed(q), expected);
    // The connection's own wait for a lock is ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(mark(), 0);
  }
  EXPECT_EQ(listed(q), expected);
  EXPECT_EQ(mark(), std::ssize(kTexts));
  EXPECT_EQ(db.query_int("PRAGMA busy_timeout")->value_or(0), 10000) << "the connection's own wait is restored";
}

// The total counts every matching row up to its bound, and past it says there are at least that many.
TEST_F(AuditSearchIndex, TheTotalCountsTheWholeResultUpToItsBound) {
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10050) "
                      "INSERT INTO auth_audit(actor_id,action,target,outcome) "
                      "SELECT NULL,CASE WHEN i%10=0 THEN 'logout' ELSE 'bulk' END,'第'||i||'筆','ok' FROM n"));
  struct Case {
    const char* action;
    std::uint32_t offset;
    std::int64_t total;
    bool capped;
  } cases[] = {{"", 0, people::kAuditTotalMax, true}, {"logout", 0, 1005, false}, {"logout", 1000, 1005, false},
               {"logout", 2000, 1005, false}};
  for (const auto& c : cases) {
    people::AuditLogQuery q;
    q.action = c.action;
    q.offset = c.offset;
    auto page = people::audit_log_list(db, q);
    ASSERT_TRUE(page) << page.error().display();
    const auto answer = nlohmann::json::parse(http::document_text(*page));
    EXPECT_EQ(answer["total"], c.total) << c.action << " " << c.offset;
    EXPECT_EQ(answer["total_capped"], c.capped) << c.action << " " << c.offset;
  }
}

// Indexing goes a batch at a time and stops at its budget, so a long unindexed past is taken over
// several searches.
TEST_F(AuditSearchIndex, IndexingStopsAtItsBudget) {
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<12000) "
                      "INSERT INTO auth_audit(actor_id,action,target,outcome) SELECT NULL,'bulk','第'||i||'筆','ok' FROM n"));
  EXPECT_FALSE(people::index_audit_rows(db, 1).value());
  const std::int64_t first = mark();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 12000);
  EXPECT_TRUE(people::index_audit_rows(db, 100000).value());
  EXPECT_EQ(mark(), 12000);
  people::AuditLogQuery q;
  q.search = "第11999筆";
  EXPECT_EQ(listed(q), std::vector<std::int64_t>{11999});
}

}  // namespace
