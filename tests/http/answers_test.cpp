/*
 * Pins the exact bytes and status lines of HTTP answers: the header block, the JSON envelope with
 * ok and msg, documents that carry an ok member, and refusals turned into statuses. Writing is
 * checked through a Recorder that keeps each write apart and can fail at a chosen one. The refusal
 * tests go from the kind of a refusal to its status, then add the route's rule, which can fix the
 * status, the quoting and the member order. Most comparisons are on complete text, so a change in
 * spacing, order or escaping fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/context.h"
#include "base/json.h"
#include "http/answers.h"
#include "http/write_recorder.h"
#include "payroll/payroll_kinds.h"
#include "support/refusal_kind.h"

namespace {

using http_test::kFixedTail;
using http_test::Recorder;

TEST(WriteResponse, HeaderBlockIsFixedAndComesBeforeTheBodyInTwoWrites) {
  struct Case {
    std::string body;
    std::string extra;
    std::string length;
  };
  // Content-Length counts bytes and not characters: the four Chinese characters take three bytes
  // each in UTF-8, giving 12, the same as the twelve ASCII characters of the last body. The extra
  // headers bring their own line ends and follow the fixed ones.
  const Case cases[] = {
      {"", "", "0"},
      {"資料讀取", "", "12"},
      {"{\"ok\":false}", "Retry-After: 2\r\n", "12"},
  };
  for (const auto& c : cases) {
    Recorder r;
    ASSERT_TRUE(http::write_response(r.writer(), "503 Service Unavailable", "application/json", c.body, c.extra));
    // Two writes are expected for the empty body as well, the second one being empty.
    ASSERT_EQ(r.writes.size(), 2u);
    EXPECT_EQ(r.writes[0], "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                               c.length + "\r\n" + kFixedTail + c.extra + "\r\n");
    EXPECT_EQ(r.writes[1], c.body);
  }
}

// A 304 stands for the 200 the client holds: no length or type of an empty body of its own.
TEST(WriteResponse, NotModifiedCarriesNoBodyHeaders) {
  Recorder r;
  // A content type is passed in but must not appear in the header block, whereas the extra ETag
  // line must.
  ASSERT_TRUE(http::write_response(r.writer(), http::kStatusNotModified, "application/json", "", "ETag: \"t\"\r\n"));
  ASSERT_FALSE(r.writes.empty());
  EXPECT_EQ(r.writes[0], "HTTP/1.1 304 Not Modified\r\n" + std::string(kFixedTail) + "ETag: \"t\"\r\n\r\n");
}

TEST(WriteResponse, FailedHeaderWriteSendsNoBodyAndReturnsTheError) {
  Recorder r;
  // fail_at is the index of the write that fails, counted from 0, so this one hits the headers and
  // the body must not follow.
  r.fail_at = 0;
  auto st = http::write_response(r.writer(), "200 OK", "text/plain", "body", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, 32);
  EXPECT_TRUE(r.writes.empty());

  Recorder second;
  // Here the headers have gone out and the body fails; the caller still gets an error, and one
  // write stays on record.
  second.fail_at = 1;
  EXPECT_FALSE(http::write_response(second.writer(), "200 OK", "text/plain", "body", ""));
  EXPECT_EQ(second.writes.size(), 1u);
}

TEST(JsonAnswers, ErrorAndEscapeFollowTheFixedRules) {
  struct Case {
    bool ok;
    std::string msg;
    std::string expected;
  };
  const Case cases[] = {
      {false, "a\"b\nc", R"({"ok":false,"msg":"a'b c"})"},
      {true, "", R"({"ok":true,"msg":""})"},
      {false, "C:\\備份\\x\r", R"({"ok":false,"msg":"C:\\備份\\x\u000d"})"},
      {false, "tab\there\x01\x7f", "{\"ok\":false,\"msg\":\"tab\\u0009here\\u0001\x7f\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::envelope(c.ok, c.msg), c.expected) << c.msg;
}

TEST(JsonAnswers, ADocumentsOkIsPutInItsPlaceByTheWriter) {
  namespace json = base::json;
  struct Case {
    const char* what;
    base::Document document;
    std::string expected;
  };
  // In an ordered document the number says how many members come before ok, and one past the end
  // puts it last. In an Object the members go out by name, so ok falls between manageable and
  // username. Written pieces are copied byte for byte, keeping their own member order and escapes,
  // while the list escape writes a tab around them as \t.
  const Case cases[] = {
      {"own text", base::document(R"({"rows":[]})"), R"({"rows":[]})"},
      {"ok first", base::answer_with_ok(true, json::ordered({{"id", 4}})), R"({"ok":true,"id":4})"},
      {"no other member", base::answer_with_ok(false, json::ordered({})), R"({"ok":false})"},
      {"written piece, ok after a member",
       base::answer_with_ok(true, json::ordered({{"id", 4}, {"rows", json::written(R"([{"b":1,"a":"\n"}])")}}), 1),
       R"({"id":4,"ok":true,"rows":[{"b":1,"a":"\n"}]})"},
      {"written piece as written, list escape around it",
       base::answer_with_ok(false, json::Object{{"t", "a\tb"}, {"rows", json::written("[\"\\u0009\"]")}}, 0,
                            json::TextEscape::list),
       R"({"ok":false,"rows":["\u0009"],"t":"a\tb"})"},
      {"name order", base::answer_with_ok(true, json::Object{{"manageable", true}, {"username", nullptr}}),
       R"({"manageable":true,"ok":true,"username":null})"},
      {"given order", base::answer_with_ok(false, json::ordered({{"msg", "x"}, {"rows", json::Array{}}}), 1),
       R"({"msg":"x","ok":false,"rows":[]})"},
      {"order past the end", base::answer_with_ok(true, json::ordered({{"a", 1}}), 9), R"({"a":1,"ok":true})"},
      {"list escape", base::answer_with_ok(true, json::Object{{"t", "a\tb"}}, 0, json::TextEscape::list),
       R"({"ok":true,"t":"a\tb"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::document_text(c.document), c.expected) << c.what;
  // The audit outcome follows from the ok value, so a caller does not state it separately.
  EXPECT_EQ(base::answer_with_ok(false, json::Object{}).outcome, base::AuditOutcome::not_completed);
  EXPECT_EQ(base::answer_with_ok(true, json::ordered({})).outcome, base::AuditOutcome::ok);
}

TEST(JsonAnswers, FailedReadAnswers500WithTheFixedTextAndLogsTheError) {
  auto ok = http::respond_json_or_500(std::string("[1]"));
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, "[1]");

  testing::internal::CaptureStderr();
  // The client gets a fixed text without the cause; the database's own message goes to the log on
  // standard error.
  auto bad = http::respond_json_or_500(std::unexpected(db::Error{db::ErrorKind::Sqlite, 13, "磁碟已滿"}));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.status, "500 Internal Server Error");
  EXPECT_EQ(bad.content_type, "application/json");
  EXPECT_EQ(bad.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix of
  // the log line.
  EXPECT_EQ(logged.rfind("API database query failed: ", 0), 0u);
  EXPECT_NE(logged.find("磁碟已滿"), std::string::npos);
  EXPECT_EQ(logged.back(), '\n');

  // A refusal from a read answers the same, its text logged.
  testing::internal::CaptureStderr();
  // The kind of the refusal plays no part here: the status and body are those of the database
  // error above.
  auto refused = http::respond_json_or_500(base::refuse(base::RefusalKind::storage, "設定無法讀取"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "API database query failed: 設定無法讀取\n");
  EXPECT_EQ(refused.status, bad.status);
  EXPECT_EQ(refused.body, bad.body);
}

TEST(RefusalAnswers, OwnKindsStayApartFromEachOtherAndFromTheKindTheyStandOn) {
  using base::RefusalKind;
  // The two arrays run in parallel, each own kind beside the general kind it stands on. The first
  // two share conflict, so telling them apart needs the own reason and not the kind alone.
  const base::OwnKind own[] = {payroll::kMonthApproved, payroll::kSourceUnusable, payroll::kOfficialSource,
                               payroll::kAmountOverflow};
  const RefusalKind general[] = {RefusalKind::conflict, RefusalKind::conflict, RefusalKind::outside_source,
                                 RefusalKind::invalid_input};
  for (std::size_t i = 0; i < std::size(own); ++i) {
    const base::Refusal refusal = base::refuse(own[i], "x").error();
    EXPECT_EQ(refusal.kind, general[i]);
    // A plain refusal of the general kind must not pass for the own kind built on it.
    EXPECT_FALSE(base::is(base::Refusal{general[i], "x"}, own[i]));
    for (std::size_t j = 0; j < std::size(own); ++j) EXPECT_EQ(base::is(refusal, own[j]), i == j) << i << j;
    // Said in other words, it stays the same own kind.
    EXPECT_TRUE(base::is(base::refuse_as(refusal, "y").error(), own[i]));
  }
}

TEST(RefusalAnswers, TheKindPicksTheStatusUnlessTheRouteFixesOne) {
  using base::RefusalKind;
  struct Case {
    testing_support::ExpectedKind kind;
    std::string_view status;
  };
  // An own kind takes the status of the general kind beneath it, whatever its own reason is, as
  // the not_found with reason 3 shows.
  const Case cases[] = {
      {RefusalKind::invalid_input, "400 Bad Request"},   {payroll::kAmountOverflow, "400 Bad Request"},
      {RefusalKind::forbidden, "403 Forbidden"},         {RefusalKind::not_found, "404 Not Found"},
      {RefusalKind::conflict, "409 Conflict"},           {payroll::kMonthApproved, "409 Conflict"},
      {payroll::kSourceUnusable, "409 Conflict"},        {RefusalKind::storage, "500 Internal Server Error"},
      {RefusalKind::stored_invalid, "500 Internal Server Error"}, {payroll::kOfficialSource, "502 Bad Gateway"},
      {RefusalKind::outside_source, "502 Bad Gateway"},  {base::OwnKind{RefusalKind::not_found, 3}, "404 Not Found"},
      {RefusalKind::unavailable, "503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    const auto answer = http::refusal_answer(
        base::Refusal{.kind = c.kind.kind, .text = "日期\"錯誤\"\n", .own_reason = c.kind.own_reason});
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, R"({"ok":false,"msg":"日期'錯誤' "})");
  }
  // This overload takes the status directly, so no kind is involved, and the body still says ok
  // false.
  const auto fixed = http::refusal_answer(http::kStatusOk, "日期錯誤");
  EXPECT_EQ(fixed.status, "200 OK");
  EXPECT_EQ(fixed.body, R"({"ok":false,"msg":"日期錯誤"})");
}

// A route's row says how the refusals its handler hands back go out; a few routes keep the
// message's quotes and line feeds as they are.
TEST(RefusalAnswers, TheRowsRuleSaysTheStatusAndHowTheMessageIsWritten) {
  using base::RefusalKind;
  struct Case {
    http::RefusalRule rule;
    RefusalKind kind;
    std::string_view status;
    std::string_view body;
  };
  const Case cases[] = {
      {http::kRefuseByKind, RefusalKind::conflict, "409 Conflict", R"({"ok":false,"msg":"日期'錯誤' "})"},
      {http::kRefuseOkFalse, RefusalKind::conflict, "200 OK", R"({"ok":false,"msg":"日期'錯誤' "})"},
      {http::kRefuseBadRequest, RefusalKind::storage, "400 Bad Request", R"({"ok":false,"msg":"日期'錯誤' "})"},
      {http::refuse_at(http::kStatusConflict), RefusalKind::invalid_input, "409 Conflict",
       R"({"ok":false,"msg":"日期'錯誤' "})"},
      {{http::kStatusOk, http::MessageQuotes::kept}, RefusalKind::not_found, "200 OK",
       R"({"ok":false,"msg":"日期\"錯誤\"\u000a"})"},
      {{{}, http::MessageQuotes::kept}, RefusalKind::not_found, "404 Not Found", R"({"ok":false,"msg":"日期\"錯誤\"\u000a"})"},
      {{http::kStatusBadRequest, http::MessageQuotes::kept, http::EnvelopeOrder::msg_first}, RefusalKind::conflict,
       "400 Bad Request", R"({"msg":"日期\"錯誤\"\u000a","ok":false})"},
      {{.status = http::kStatusOk, .empty_list = "rows"}, RefusalKind::storage, "200 OK",
       R"({"ok":false,"msg":"日期'錯誤' ","rows":[]})"},
  };
  for (const Case& c : cases) {
    const auto answer = http::refusal_answer(c.rule, base::Refusal{c.kind, "日期\"錯誤\"\n"});
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, c.body);
  }
  // A refusal made before anything the page could correct goes out at its kind's status whatever
  // the row fixes, as does one for a permission the handler needs.
  for (const http::RefusalRule& rule : {http::kRefuseOkFalse, http::kRefuseBadRequest, http::kRefuseOkFalseQuotesKept}) {
    // The mark set by at_its_kind overrides the whole rule and not just its status: the third rule
    // keeps quotes, yet the quotes in this message still become single ones.
    const auto unreadable = http::refusal_answer(rule, http::at_its_kind(base::RefusalKind::unavailable, "讀不到\"資料\""));
    EXPECT_EQ(unreadable.status, "503 Service Unavailable");
    EXPECT_EQ(unreadable.body, R"({"ok":false,"msg":"讀不到'資料'"})");
    // A missing permission gives 403 under the same three rules, although one of them is built to
    // answer 400 and another to keep quotes.
    EXPECT_EQ(http::refusal_answer(rule, api::refused("需要權限")).status, "403 Forbidden");
  }
  // Kept quotes are the bytes the JSON writer gives the same message.
  EXPECT_EQ(http::envelope(true, "a\"b\n", http::MessageQuotes::kept),
            base::json::dump(base::json::ordered({{"ok", true}, {"msg", "a\"b\n"}})));
}

}  // namespace
