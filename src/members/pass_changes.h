// The changes made to passes from the console: issue, extend, reissue, revoke, the check before
// a recycle, and share. Each stores its change first; the card machines learn it through one
// apply job, and a job that cannot start only changes the answer's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "members/member_records.h"
#include "members/validity.h"

namespace members {

struct Actor {
  std::optional<std::int64_t> id;  // the account id, for audit rows and apply jobs
  std::string username;            // written to the person histories
};

// The user position of a member, "會員編號無效" without one, or "#n 不是會員".
base::Outcome<std::uint32_t> require_member(db::Db& db, std::optional<std::uint32_t> user_no);

// The answer of a change: the apply job for the member, or why it did not start.
base::Document queue_member_apply(db::Db& db, const Actor& actor, std::uint32_t user_no, std::string_view msg);

// The end as passes show it: the moment "%Y-%m-%d %H:%M" when there is one, else the date.
std::string end_text(const Validity& v);

// The longest leading part of the name whose Big5 form takes at most 16 bytes.
std::string member_alias(std::string_view name);

// Creates the person of a pass with a new QR-only card and sets its plan; the new position.
base::Outcome<std::uint32_t> issue_member_person(db::Db& db, const Actor& actor, std::string_view name,
                                                 std::string_view phone, std::string_view plan_id,
                                                 const Validity& validity, const ResolvedPlan& plan);

// A new pass as the console sends it; texts trimmed, blank when not given, the start, the hours
// and the end read.
struct IssueRequest {
  std::string name, phone, plan;
  base::SentDate start;  // none when blank: today
  std::string term;
  base::Sent<std::int64_t> hours;
  SentEnd until;
};

// A longer validity as the console sends it; texts trimmed, blank when not given, the end and the
// hours read.
struct ExtendRequest {
  std::optional<std::uint32_t> user_no;  // none when not given or unreadable
  std::string term, plan;
  SentEnd until;
  base::Sent<std::int64_t> hours;
};

// The routes' work. `user_no` is the member's position as sent, none when unreadable.
base::Outcome<base::Document> issue_member_pass(db::Db& db, const Actor& actor, const IssueRequest& form);
base::Outcome<base::Document> extend_member_pass(db::Db& db, const Actor& actor, const ExtendRequest& form);
base::Outcome<base::Document> reissue_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> user_no);
base::Outcome<base::Document> revoke_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> user_no);
// The member's name once it may be recycled (the audit row written); the person delete follows.
base::Outcome<std::pair<std::uint32_t, std::string>> check_member_recycle(db::Db& db, const Actor& actor,
                                                                          std::optional<std::uint32_t> user_no);
// A new link for the member, which ends the earlier ones; the link is shown only in this answer.
// `share_kind` ("remote", "lan" or empty) and `share_url` (ending in "/") are the console's one
// share link as the caller found it.
base::Outcome<base::Document> share_member_pass(db::Db& db, const Actor& actor, std::optional<std::uint32_t> user_no,
                                                   std::string_view share_kind, std::string_view share_url);

}  // namespace members
