// The small answers and readers that handler families share: a step's outcome, one diagnosis
// step, and the JSON `data` parameter.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "http/answers.h"
#include "http/params.h"

namespace {

TEST(HandlerAnswers, OutcomeIsOkOrAConflictWithTheMessage) {
  // The first member marks a conflict: false gives 200 with ok true, true gives 409 with ok false.
  const auto done = http::outcome_response({false, "已切換"});
  EXPECT_EQ(done.status, "200 OK");
  EXPECT_EQ(done.content_type, "application/json");
  EXPECT_EQ(done.body, R"({"ok":true,"msg":"已切換"})");

  const auto conflict = http::outcome_response({true, "狀態已變更\n請重新\"整理\""});
  EXPECT_EQ(conflict.status, "409 Conflict");
  EXPECT_EQ(conflict.content_type, "application/json");
  // The message is softened rather than escaped: the line break turns into a space and the double
  // quotes into single ones.
  EXPECT_EQ(conflict.body, R"({"ok":false,"msg":"狀態已變更 請重新'整理'"})");
}

TEST(HandlerAnswers, DiagnosisStepKeepsItsOrderAndEscapesItsTexts) {
  EXPECT_EQ(http::diag_step_json("blocked", "時段 \"3\"", "C:\\門\n外"),
            R"({"status":"blocked","label":"時段 \"3\"","detail":"C:\\門\u000a外"})");
  EXPECT_EQ(http::diag_step_json("ok", "", ""), R"({"status":"ok","label":"","detail":""})");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// White space around the document is accepted, but a second document or stray text after it is
// not. Nesting is accepted at 128 levels and refused at 129. A missing parameter gets the same
// error text as a malformed one.
TEST(JsonDataParam, ReadsOneDocumentAndRefusesEverythingElseWithOneText) {
  struct Case {
    http::ParamMap form;
    bool accepted;
    std::string dumped;  // compared when not empty
  };
  const Case cases[] = {
      {{{"data", R"({"b":1,"a":[true,null]})"}}, true, R"({"a":[true,null],"b":1})"},
      {{{"data", " {\"a\":1} \n\t"}}, true, R"({"a":1})"},
      {{{"data", nested(128)}}, true, ""},
      {{{"data", nested(129)}}, false, ""},
      {{{"data", R"({"a":1} x)"}}, false, ""},
      {{{"data", R"({"a":1}{"b":2})"}}, false, ""},
      {{{"data", ""}}, false, ""},
      {{{"other", "{}"}}, false, ""},
  };
  for (const Case& c : cases) {
    // Each case has one entry, so begin() is valid; the cut keeps the 258 brackets of nested(129)
    // out of the trace.
    SCOPED_TRACE(c.form.begin()->second.substr(0, 40));
    auto doc = http::json_data_param(c.form);
    ASSERT_EQ(doc.has_value(), c.accepted);
    if (!c.accepted) EXPECT_EQ(doc.error(), "送出的考勤資料格式無效");
    else if (!c.dumped.empty()) EXPECT_EQ(base::json::dump(*doc), c.dumped);
  }
}

}  // namespace
