/*
 * Collects bonus lines and the month's company-paid salary lines from finalized payroll documents
 * by walking their JSON text. One entry point takes only text already in answer form, the other
 * converts it first; both then share read_people, which goes through the people and their items in
 * written order. Members are held as views into the text, which must outlive the walk, while the
 * results are copies. The batch form runs the first entry point on several documents at once.
 */
#include "payroll/finalized_carry.h"

#include <charconv>

#include "base/json.h"
#include "base/json_text.h"
#include "base/side_by_side.h"
#include "payroll/run_threads.h"
#include "payroll/snapshot_text.h"

namespace payroll {
namespace {

namespace json = base::json;

// A member value as the document's reader would give it, taken from its written form in the
// answer form: an integer when it is a JSON number that is a whole 64-bit number.
std::optional<std::int64_t> written_int(std::string_view v) {
  if (v.empty() || !(v.front() == '-' || (v.front() >= '0' && v.front() <= '9'))) return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must be used up, so 12.5 and 1e3 give none, as does a number beyond 64 bits.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// The opening quote is enough, because a complete JSON value that begins with one also ends with
// one.
bool written_string(std::string_view v) { return v.size() >= 2 && v.front() == '"'; }

// The text of a string value, empty for anything else; escapes are rare and read the long way.
std::string written_text(std::string_view v) {
  if (!written_string(v)) return {};
  if (v.find('\\') == std::string_view::npos) return std::string(v.substr(1, v.size() - 2));
  auto read = json::parse(v);
  return read && read->is_string() ? std::move(read->text) : std::string();
}

// Appends to `out` what one person's entry carries. An entry without a non-negative whole user
// number or an items array adds nothing, while a missing person id is passed on as none.
void read_person(std::string_view entry, std::string_view run_month, std::string_view month, FinalizedCarry& out) {
  std::string_view excluded, items, name, person_id, user_no;
  json::for_each_member(entry, [&](std::string_view member, std::string_view value) {
    if (member == "excluded") excluded = value;
    else if (member == "items") items = value;
    else if (member == "name") name = value;
    else if (member == "person_id") person_id = value;
    else if (member == "user_no") user_no = value;
  });
  const auto user = written_int(user_no);
  if (!user || *user < 0 || !items.starts_with('[')) return;
  const auto person = written_int(person_id);
  const bool skipped = excluded == "true";
  for (std::string_view line : json::element_texts(items)) {
    std::string_view amount_text, company, bonus, date, kind_text, section;
    bool has_section = false;
    json::for_each_member(line, [&](std::string_view member, std::string_view value) {
      if (member == "amount") amount_text = value;
      else if (member == "kind") kind_text = value;
      else if (member == "nhi_company_salary") company = value;
      else if (member == "nhi_employee_bonus") bonus = value;
      else if (member == "payment_date") date = value;
      else if (member == "section") {
        section = value;
        has_section = true;
      }
    });
    const std::string kind = written_text(kind_text);
    const auto amount = written_int(amount_text);
    // Bonuses are taken whatever their payment date, and one without a readable amount counts as
    // 0.
    if (kind == "bonus" && bonus == "true")
      out.bonuses.push_back({person, written_text(date), std::string(run_month), *user, amount.value_or(0)});
    // An excluded person still carries bonuses; only the payments stop here.
    if (skipped) continue;
    // A written section decides by itself. If it is absent or null, every kind but a deduction
    // counts as gross; a section of any other type does not.
    const bool gross = written_string(section) ? written_text(section) == "gross"
                                               : (!has_section || section == "null") && kind != "deduction";
    // The date is matched by prefix: for month "2025-03", "2025-03-28" passes and "2025-04-01"
    // does not.
    if (!gross || company != "true" || !written_string(date) || !written_text(date).starts_with(month) || !amount ||
        *amount == 0)
      continue;
    out.payments.push_back({std::string(run_month), written_text(name), *user, person, *amount});
  }
}

std::optional<FinalizedCarry> read_people(std::string_view run_month, std::string_view text, std::string_view month) {
  FinalizedCarry out;
  for (std::string_view entry : json::element_texts(json::member_text(text, "people"))) read_person(entry, run_month, month, out);
  return out;
}

}  // namespace

std::optional<FinalizedCarry> finalized_carry_as_stored(std::string_view run_month, std::string_view text,
                                                        std::string_view month) {
  if (!in_answer_form(text)) return std::nullopt;
  return read_people(run_month, text, month);
}

std::optional<FinalizedCarry> finalized_carry(std::string_view run_month, std::string_view text,
                                              std::string_view month) {
  const auto form = answer_form(text);
  if (!form) return std::nullopt;
  return read_people(run_month, form->text(), month);
}

std::vector<std::optional<FinalizedCarry>> finalized_carries_as_stored(std::span<const FinalizedText> runs,
                                                                       std::string_view month) {
  // Sized before the threads start, so each call writes only its own slot and the order of `runs`
  // is kept. An empty slot marks a document that needs finalized_carry.
  std::vector<std::optional<FinalizedCarry>> out(runs.size());
  base::side_by_side(runs.size(), kRunThreads, [&](std::size_t i, std::size_t) {
    out[i] = finalized_carry_as_stored(runs[i].run_month, runs[i].text, month);
  });
  return out;
}

}  // namespace payroll
