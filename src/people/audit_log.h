// The audit page's list: rows of the audit table newest first, filtered by action, day range and
// a search text, which matches the stored words literally and the words the page shows for them
// (people/audit_words.h); texts are looked up in a trigram index of the rows, those of one or two
// characters through the distinct trigrams that hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "db/sqlite.h"

namespace people {

inline constexpr std::uint32_t kAuditPageDefault = 100;
inline constexpr std::uint32_t kAuditPageMax = 500;
inline constexpr std::uint32_t kAuditOffsetMax = 1'000'000;

struct AuditLogQuery {
  std::string search;  // inside the action, the target, the actor's or its person's name, or their words
  std::string action;  // exact, or empty for all
  std::optional<base::Date> from;  // the first local day, or none
  std::optional<base::Date> to;    // the last local day, included, or none
  std::uint32_t limit = kAuditPageDefault;
  std::uint32_t offset = 0;
  // Names the operation a recorded call's target stands for ("" when none); without it rows carry
  // no name.
  std::string_view (*operation_of)(std::string_view target) = nullptr;
  // The paths of the recorded operations whose names hold the text; without it a search finds no
  // call by its name.
  std::vector<std::string> (*calls_named)(std::string_view text) = nullptr;
  // What a recorded call's target always touches ("" when nothing said), for the rows around a
  // call that hold nothing of it.
  std::string_view (*subject_of)(std::string_view target) = nullptr;
  // Names the operation a bare path stands for in a row that does not say the method (a refusal,
  // a support session's trail), "" when the path cannot tell; without it operation_of names them.
  std::string_view (*operation_of_path)(std::string_view path) = nullptr;
  // Whether a recorded call's work is the backup it makes: in the data restored from that backup
  // its row before the call is the newest, and the call reads as done.
  bool (*makes_backup)(std::string_view target) = nullptr;
  // The row of its own a recorded call writes when it writes its own answer, after which the
  // router writes no row ("" for the others): its line takes that row.
  std::string_view (*own_row_of)(std::string_view target) = nullptr;
  // The words of a stored key that names something kept above this module (audit_words.h).
  std::string_view (*stored_key)(std::string_view key) = nullptr;
  // The position of the person whose request ("leave", "overtime", "correction") of that id a
  // review row names, 0 when none; without it a review reads by the request's number.
  std::int64_t (*requester)(db::Db& db, std::string_view kind, std::int64_t id) = nullptr;
  // Pages of lines as the page shows them (a recorded call's rows make one line) instead of
  // rows: `limit`, `offset` and `total` count lines, and every row of a line is answered.
  bool by_line = false;
};

// Past this many matching rows (a hundred pages) the total says only that there are at least this
// many: counting further would read the whole table for a number nobody pages to.
inline constexpr std::int64_t kAuditTotalMax = 10'000;

// Indexes up to about `max_rows` audit rows written since the search index was last brought up to
// date, each batch in a short transaction of its own whose write lock is waited for at most 200 ms;
// nothing inside a caller's transaction. True when no row is left unindexed. The list does this itself before a search the index can answer.
db::Result<bool> index_audit_rows(db::Db& db, std::size_t max_rows);

// {"ok":true,"rows":[{"id","created_at","actor","action","target","outcome","operation",
// "actor_person","words":{"operation","subject","outcome"}},…],"total":…,"total_capped":…}, where
// `total` is the number of matching rows (kAuditTotalMax, with `total_capped` true, when there
// are at least that many), and `operation` names the call of
// a row the router wrote around it ("request", "result") or refused ("permission_denied",
// "support_request"), and is empty on the others; `actor_person` is the name of the person the
// acting account belongs to (empty when none); `words` is the row in words (audit_words). Pages of
// lines give each row its `line` too: the place of its line among all lines, the rows of a line
// newest first.
db::Result<base::Document> audit_log_list(db::Db& db, const AuditLogQuery& query);

}  // namespace people
