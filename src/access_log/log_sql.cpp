/*
 * Describes the access events and the door commands as two matching sets of SQL expressions, and
 * turns a filter into conditions over either set. event_fields and command_fields each build their
 * set once and hand out the same object afterwards; an empty expression or a false flag in it
 * makes where_clause and keyword_condition leave out a part that source cannot answer. Both append
 * to the caller's Sql, whose text and bound values grow together, so pieces must be written in the
 * order they stand in the statement. prepared then binds those values by position.
 */
#include "access_log/log_sql.h"

#include <algorithm>

#include <fmt/format.h>

#include "access/door_commands.h"
#include "db/like_pattern.h"
#include "protocol/events.h"

namespace access_log {
namespace {

constexpr std::string_view kReadCardText = "讀卡";
constexpr std::string_view kDenyText = "拒絕";
// Spliced as it stands into an IN (…) list, so it must remain a comma-separated list of numbers.
constexpr std::string_view kPassCodes = "0,1,2,3,4,5,6,7,8,10,11,16,23,28,39,40,56,59";

// The lowest user number among the present holders of the record's card, or 0 when the tag is
// NULL, 0 or 4294967295, or nobody holds it. With users 7 and 12 on one tag the result is 7.
std::string card_owner_sql(std::string_view a) {
  return fmt::format(
      "(CASE WHEN {0}.card_tag IS NOT NULL AND {0}.card_tag NOT IN (0,4294967295) THEN "
      "COALESCE((SELECT MIN(o.user_no) FROM users o WHERE o.card_tag={0}.card_tag),0) ELSE 0 END)",
      a);
}

// The door text the door sort compares, over a source's own columns.
std::string door_text_sql(const Fields& x) {
  return fmt::format("(CASE WHEN {0}<>'' THEN {0} ELSE {1} END)", x.door_name, x.device_name);
}

// The text of a door command's event: the shared wording with the door spliced in.
std::string command_event_sql() {
  // Stands in for the door so that the finished wording can be cut where the door goes. The part
  // before the door is taken from the confirmed wording alone and serves all the states, so the
  // wordings may differ only after the door.
  constexpr std::string_view kMark = "\x01";
  auto split = [&](std::string_view state) {
    const std::string t = access_rights::door_command_state_text(kMark, state);
    const auto at = t.find(kMark);
    return std::pair{t.substr(0, at), t.substr(at + kMark.size())};
  };
  const auto [prefix, confirmed] = split("confirmed");
  const std::string unconfirmed = split("sent_unconfirmed").second, failed = split("failed").second,
                    other = split("").second;
  return fmt::format(
      "({}||d.door||CASE d.state WHEN 'confirmed' THEN {} WHEN 'sent_unconfirmed' THEN {} WHEN 'failed' THEN {} ELSE {} END)",
      lit(prefix), lit(confirmed), lit(unconfirmed), lit(failed), lit(other));
}

// The cast matters where char is signed: a byte such as 0xE8 would be negative there and pass as
// below 0x80.
bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// " OR <the record is an invalid swipe of a card whose owner meets the condition>", the condition
// written by `owner` over the users alias `o`; nothing for a source without cards. The record
// leaves such a swipe's person blank, yet it is that person's refusal, so a search for them finds it.
template <class Owner>
void or_refused_card_owner(const Fields& x, Sql& q, Owner owner) {
  if (x.refused_card.empty()) return;
  // For a record that is no refused swipe the left side is NULL, so IN gives NULL and the record
  // does not match through this branch. The text starts with OR, so the caller must already have
  // opened a parenthesis and written an operand.
  q << " OR " << x.refused_card << " IN (SELECT o.card_tag FROM users o WHERE ";
  owner();
  // Keeps only the lowest-numbered holder of a shared card, in step with the MIN in
  // card_owner_sql: with users 7 and 12 on one tag, a search for 12 does not find the swipe.
  q << " AND NOT EXISTS(SELECT 1 FROM users m WHERE m.card_tag=o.card_tag AND m.user_no<o.user_no))";
}

}  // namespace

// A text constant of ours as an SQL literal.
std::string lit(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A quote is doubled, as SQL asks: a'b becomes 'a''b'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

const Fields& event_fields() {
  static const Fields f = [] {
    Fields x;
    const std::string person = event_person_sql("e");
    // 1 when the record's person may be shown. A code 0 or 3 with any reason but kNoDoorReason, a
    // code 16, and a person numbered 0 or 65535 all give 0, and if_known then replaces the person
    // columns with blanks or zeros.
    const std::string known = fmt::format(
        "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>{} THEN 0 WHEN e.func_code=16 THEN 0 "
        "WHEN {} IN (0,65535) THEN 0 ELSE 1 END)",
        lit(kNoDoorReason), person);
    auto if_known = [&](std::string_view value, std::string_view otherwise) {
      return fmt::format("(CASE WHEN {}=1 THEN {} ELSE {} END)", known, value, otherwise);
    };
    const std::string code = "COALESCE(e.func_code,-1)";
    x.from_table = "access_events e";
    // The same expression as the index on access_events, so the newest and oldest pages come off it.
    x.recorded = "COALESCE(e.created_at,e.event_time,'')";
    x.src = "0";
    x.id = "e.id";
    x.time = "COALESCE(e.event_time,'')";
    x.node = "COALESCE(e.node,0)";
    x.user_no = if_known(person, "0");
    x.card = fmt::format("(CASE WHEN e.card_tag IS NULL OR e.card_tag IN (0,4294967295) THEN {0} ELSE COALESCE(e.card_display,{0}) END)",
                         lit(kNoCardText));
    x.name = if_known("COALESCE(e.name_snapshot,'')", "''");
    x.alias = if_known("COALESCE(e.alias_snapshot,'')", "''");
    x.emp_id = if_known("COALESCE(e.emp_id_snapshot,'')", "''");
    x.dept = if_known("COALESCE(e.dept_name_snapshot,'')", "''");
    x.title = if_known("COALESCE(e.title_snapshot,'')", "''");
    x.dept_id = if_known("COALESCE(e.dept_id_snapshot,0)", "0");
    // The first match wins: the missing door right overrides even a stored event name, and the
    // texts for codes 56 and 59 serve only records stored without a name.
    x.event = fmt::format(
        "(CASE WHEN e.deny_reason_snapshot={} THEN {} WHEN COALESCE(e.event_name,'')<>'' THEN e.event_name "
        "WHEN e.func_code=56 THEN {} WHEN e.func_code=59 THEN {} ELSE {} END)",
        lit(kNoDoorReason), lit(kNoDoorEventText), lit(kReadCardText), lit(kDenyText), lit(protocol::event_name(-1)));
    x.source_device = "COALESCE(e.source_device,'')";
    x.device_name = fmt::format(
        "(CASE WHEN COALESCE(e.device_name_snapshot,'')<>'' THEN e.device_name_snapshot ELSE {}||COALESCE(e.node,0) END)",
        lit(access_rights::kDeletedDevicePrefix));
    x.source_known = "(e.source_device IS NOT NULL)";
    x.func_code = code;
    x.card_owner = card_owner_sql("e");
    x.origin = lit(kOriginCard);
    x.area = "COALESCE(e.area_snapshot,'')";
    x.direction = "COALESCE(e.device_direction_snapshot,'')";
    x.door_name = "COALESCE(e.door_name_snapshot,'')";
    x.reason = "COALESCE(e.deny_reason_snapshot,'')";
    // The order decides, and a NULL code arrives here as -1. So 12 is remote, 16 is pass, 34 and
    // -1 are system, and 20, which no list names, is device.
    x.kind = fmt::format(
        "(CASE WHEN {0} IN (12,13) THEN 'remote' WHEN {0} IN ({1}) THEN 'pass' WHEN {0} IN (33,34) OR {0}<0 THEN 'system' "
        "ELSE 'device' END)",
        code, kPassCodes);
    // Looks at the stored number, not at the card's owner. A NULL user_no makes this NULL rather
    // than 0.
    x.orphan = "(e.user_no>0 AND NOT EXISTS(SELECT 1 FROM users x WHERE x.user_no=e.user_no))";
    x.has_event_time = true;
    x.raw_source_device = "e.source_device";
    x.known = known;
    x.person_raw = {"COALESCE(e.name_snapshot,'')", "COALESCE(e.alias_snapshot,'')", "COALESCE(e.emp_id_snapshot,'')",
                    "COALESCE(e.dept_name_snapshot,'')", "COALESCE(e.title_snapshot,'')"};
    // There is no ELSE, so other records give NULL; a NULL card_tag does too, since NOT IN over
    // NULL is not true.
    x.refused_card = fmt::format(
        "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>{} AND e.card_tag NOT IN (0,4294967295) "
        "THEN e.card_tag END)",
        lit(kNoDoorReason));
    // Reads door_name and device_name out of x, so both must be set before this.
    x.door_text = door_text_sql(x);
    x.live = fmt::format("(COALESCE(e.func_code,-1) IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')={})",
                         lit(kNoDoorReason));
    // Off the live records the person is the stored one.
    const std::string stored_known = fmt::format(
        "(CASE WHEN e.func_code IN (0,3) AND COALESCE(e.deny_reason_snapshot,'')<>{} THEN 0 WHEN e.func_code=16 THEN 0 "
        "WHEN COALESCE(e.user_no,0) IN (0,65535) THEN 0 ELSE 1 END)",
        lit(kNoDoorReason));
    // Unlike known, stored_known holds no subquery on users. SQLite refuses subqueries in index
    // expressions, so this key and the next stay usable in one.
    x.name_key = fmt::format("(CASE WHEN {}=1 THEN COALESCE(e.name_snapshot,'') ELSE '' END)", stored_known);
    x.user_key = fmt::format("(CASE WHEN {}=1 THEN COALESCE(e.user_no,0) ELSE 0 END)", stored_known);
    return x;
  }();
  return f;
}

// A command has no person or card, so those columns are constants. has_event_time stays false and
// known and refused_card stay empty, which keeps the raw time bounds and the person searches out
// of its conditions.
const Fields& command_fields() {
  static const Fields f = [] {
    Fields x;
    x.from_table = "door_commands d";
    x.recorded = "COALESCE(d.created_at,'')";
    x.src = "1";
    x.id = "d.id";
    x.time = "COALESCE(d.created_at,'')";
    x.node = "COALESCE(d.device_node_snapshot,d.node,0)";
    x.user_no = "0";
    x.card = lit(kNoCardText);
    x.name = x.alias = x.emp_id = x.dept = x.title = "''";
    x.dept_id = "0";
    x.event = command_event_sql();
    x.source_device = "COALESCE(d.device_key,'')";
    x.device_name = fmt::format(
        "(CASE WHEN COALESCE(d.device_name_snapshot,'')<>'' THEN d.device_name_snapshot ELSE {}||COALESCE(d.node,0) END)",
        lit(access_rights::kDeletedDevicePrefix));
    x.source_known = "1";
    x.func_code = "-1";
    x.card_owner = "0";
    x.origin = lit(kOriginSystem);
    x.area = "COALESCE(d.area_snapshot,'')";
    x.direction = "COALESCE(d.direction_snapshot,'')";
    x.door_name = "COALESCE(d.door_name_snapshot,'')";
    x.reason = "''";
    x.kind = "'remote'";
    x.orphan = "0";
    x.raw_source_device = "d.device_key";
    x.door_text = door_text_sql(x);
    return x;
  }();
  return f;
}

// The raw bound may stand beside the exact one only while `to` is no longer than the ten
// characters compared. With `to` "0123456789A", the time "0123456789B" is cut to "0123456789" and
// passes the exact test, yet it sorts above `to` + 0xFF and the raw bound would drop it.
bool raw_to_bound(const NormalizedFilter& f) { return f.to.size() <= 10 && ascii_only(f.to); }


void keyword_condition(const Fields& x, const std::string& keyword, Sql& q, KeywordPart part) {
  // The pattern never matches the empty text a blanked column holds, so a person column matches
  // when its stored text does and the person is known, which is asked only then.
  const std::string pattern = db::like_contains_pattern(keyword);
  bool first = true;
  // Opens the parenthesis before the first alternative and writes OR before each later one; the
  // last line of the function closes it.
  const auto next = [&]() -> Sql& {
    q << (first ? "(" : " OR ");
    first = false;
    return q;
  };
  const auto like = [&](const std::string& column) {
    next() << column << " LIKE ";
    q.bind(pattern) << db::kLikeEscape;
  };
  if (part != KeywordPart::device) {
    if (!x.known.empty()) {
      // Whether the person is known is asked first: it is cheaper than the patterns.
      next() << '(' << x.known << "=1 AND (";
      for (std::size_t i = 0; i < x.person_raw.size(); ++i) {
        q << (i ? " OR " : "") << x.person_raw[i] << " LIKE ";
        q.bind(pattern) << db::kLikeEscape;
      }
      q << "))";
    }
    like(x.card);
    // Also compares the card without its colons, so the keyword 1234 finds the card 12:34.
    like("replace(" + x.card + ",':','')");
  }
  if (part != KeywordPart::person)
    for (const std::string* c : {&x.event, &x.door_name, &x.area, &x.device_name, &x.source_device}) like(*c);
  if (part != KeywordPart::device && !x.refused_card.empty()) {
    next();
    // A false operand for the helper's leading OR to follow; without it the text would read OR OR.
    q << "0";
    or_refused_card_owner(x, q, [&] { q << "o.name LIKE "; q.bind(pattern) << db::kLikeEscape; });
  }
  q << (first ? "(0)" : ")");
}

void where_clause(const Fields& x, const NormalizedFilter& f, Sql& q, bool time_index, std::string_view lead) {
  // In SQLite a unary plus leaves the value as it is but keeps the term from using an index. The
  // alias e is fixed here, so raw_time may be used only for a source with has_event_time.
  const char* raw_time = time_index ? "e.event_time" : "+e.event_time";
  bool first = true;
  auto cond = [&]() -> Sql& {
    q << (first ? lead : std::string_view(" AND "));
    first = false;
    return q;
  };
  if (!f.from.empty()) {
    // The date cut compares the first ten characters; the raw bound beside it only narrows the scan.
    if (x.has_event_time) {
      // Drops nothing the exact test keeps: a text is never below its own first ten characters,
      // and a missing time fails both tests because `from` is not empty.
      cond() << raw_time << ">=";
      q.bind(f.from);
    }
    cond() << "substr(" << x.time << ",1,10)>=";
    q.bind(f.from);
  }
  if (!f.to.empty()) {
    if (x.has_event_time && raw_to_bound(f)) {
      // Every time whose first ten characters are at most `to` sorts below `to` + 0xFF.
      cond() << raw_time << "<";
      q.bind(f.to + "\xff");
    }
    cond() << "substr(" << x.time << ",1,10)<=";
    q.bind(f.to);
  }
  if (!f.device.empty()) {
    cond() << x.raw_source_device << '=';
    q.bind(f.device);
  }
  if (!f.devices.empty()) {
    // Commas around both the list and the key make only whole entries match: ",A10,B2," does not
    // contain ",A1,".
    cond() << "instr(','||";
    q.bind(f.devices) << "||',',','||" << x.source_device << "||',')>0";
  }
  if (!f.keyword.empty()) {
    cond();
    keyword_condition(x, f.keyword, q, KeywordPart::any);
  }
  if (f.origin != "all") {
    // The origin is one constant for the whole source, so a filter on the other origin leaves this
    // source without rows.
    cond() << x.origin << '=';
    q.bind(f.origin);
  }
  if (f.user_no != 0) {
    cond() << x.user_no << '=';
    q.bind(f.user_no);
  }
  if (!f.area.empty()) {
    cond() << x.area << '=';
    q.bind(f.area);
  }
  // The prefix must stand at the very start of the event text. A result other than allow, deny or
  // all adds a false condition, so it finds nothing instead of being ignored.
  if (f.result == "allow")
    cond() << "instr(" << x.event << ',' << lit(kAllowPrefix) << ")=1";
  else if (f.result == "deny")
    cond() << "instr(" << x.event << ',' << lit(kDenyPrefix) << ")=1";
  else if (f.result != "all")
    cond() << '0';
  if (f.dept != 0) {
    cond() << x.dept_id << '=';
    q.bind(f.dept);
  }
  if (!f.direction.empty()) {
    cond() << x.direction << '=';
    q.bind(f.direction);
  }
  if (!f.exclude.empty()) {
    cond() << x.kind << " NOT IN (";
    for (std::size_t i = 0; i < f.exclude.size(); ++i) {
      if (i) q << ',';
      q.bind(f.exclude[i]);
    }
    q << ')';
  }
  if (!f.card.empty()) {
    const std::string pattern = db::like_contains_pattern(f.card);
    cond() << '(' << x.card << " LIKE ";
    q.bind(pattern) << db::kLikeEscape << " OR replace(" << x.card << ",':','') LIKE ";
    q.bind(pattern) << db::kLikeEscape << ')';
  }
  if (f.users.sent) {
    const std::string users = plain_list_text(f.users);
    // This parenthesis holds the OR that follows; without it a refused swipe would get past the
    // conditions before it. A sent list whose text is empty still filters: ",," does not contain
    // ",7,".
    cond() << "(instr(','||";
    q.bind(users) << "||',',','||" << x.user_no << "||',')>0";
    or_refused_card_owner(x, q, [&] { q << "instr(','||"; q.bind(users) << "||',',','||o.user_no||',')>0"; });
    q << ')';
  }
  if (f.user_from != 0) {
    cond() << x.user_no << ">=";
    q.bind(f.user_from) << " AND " << x.user_no << "<>0";
  }
  if (f.user_to != 0) {
    // An unknown person and a door command both carry number 0, which would pass a bound such as
    // <=50, so 0 is excluded by name.
    cond() << x.user_no << "<=";
    q.bind(f.user_to) << " AND " << x.user_no << "<>0";
  }
  if (f.depts.sent) {
    // The department is 0 for an unknown person as well as for a known one without a department.
    // Asking for a number above 0 lets a list with 0 in it find only the latter.
    cond() << x.user_no << ">0 AND instr(','||";
    q.bind(plain_list_text(f.depts)) << "||',',','||" << x.dept_id << "||',')>0";
  }
}

db::Result<db::Stmt> prepared(db::Db& db, const Sql& q) {
  auto st = db.prepare(q.text);
  if (!st) return std::unexpected(st.error());
  // SQLite numbers its parameters from 1, hence i + 1. The first value that fails to bind ends the
  // work and its error is returned.
  for (std::size_t i = 0; i < q.binds.size(); ++i)
    if (auto b = st->bind(static_cast<int>(i + 1), q.binds[i]); !b) return std::unexpected(b.error());
  return st;
}

std::string event_person_sql(std::string_view a) {
  // For codes 0 and 3 the person follows the card: a record stored with user 5 whose card now
  // belongs to user 7 gives 7, and the answer changes when the card changes hands. Other codes
  // give the stored number, with NULL as 0.
  return fmt::format("(CASE WHEN {0}.func_code IN (0,3) THEN {1} ELSE COALESCE({0}.user_no,0) END)", a,
                     card_owner_sql(a));
}

// The blanked form over the alias e: it gives 0 for a refused swipe where event_person_sql may
// still name the card's owner.
std::string event_record_user_no_sql() { return event_fields().user_no; }

}  // namespace access_log
