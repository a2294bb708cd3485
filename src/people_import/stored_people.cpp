#include "people_import/stored_people.h"

#include <limits>

namespace people_import {
namespace {

constexpr std::string_view kLoadSql =
    "SELECT user_no,COALESCE(name,''),emp_id,COALESCE(alias,''),card_tag,pin,employment_start,employment_end,"
    "COALESCE(lift_floors,'') FROM users ORDER BY user_no";

std::optional<std::int64_t> integer_at(const db::Stmt& st, int col) {
  if (st.value(col).type != db::Value::Type::Integer) return std::nullopt;
  return st.int64(col);
}

}  // namespace

db::Result<StoredPeople> StoredPeople::load(db::Db& db) {
  auto st = db.prepare(kLoadSql);
  if (!st) return std::unexpected(st.error());
  StoredPeople out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::int64_t no = st->int64(0);
    // Positions outside what a row can name can never match one.
    if (no < 0 || no > std::numeric_limits<std::uint32_t>::max()) continue;
    const auto user_no = static_cast<std::uint32_t>(no);
    StoredPerson p;
    p.name = st->text(1);
    const std::optional<std::string> emp_id = st->value(2).type == db::Value::Type::Text ? st->opt_text(2) : std::nullopt;
    p.emp_id = st->text(2);
    p.alias = st->text(3);
    const auto card = integer_at(*st, 4);
    if (card && *card > 0 && *card <= std::numeric_limits<std::uint32_t>::max()) p.card_tag = static_cast<std::uint32_t>(*card);
    p.pin = integer_at(*st, 5).value_or(0);
    p.employment_start = st->opt_text(6);
    p.employment_end = st->opt_text(7);
    p.lift_floors = st->text(8);
    if (emp_id) {
      auto at = out.by_emp_id_.find(*emp_id);
      if (at == out.by_emp_id_.end()) at = out.by_emp_id_.emplace(*emp_id, std::vector<std::uint32_t>{}).first;
      at->second.push_back(user_no);
    }
    if (p.card_tag != 0) out.by_card_[p.card_tag].push_back(user_no);
    if (p.pin != 0) out.by_pin_[p.pin].push_back(user_no);
    out.people_.emplace(user_no, std::move(p));
  }
  return out;
}

const StoredPerson* StoredPeople::find(std::uint32_t user_no) const {
  auto at = people_.find(user_no);
  return at == people_.end() ? nullptr : &at->second;
}

std::span<const std::uint32_t> StoredPeople::with_emp_id(std::string_view emp_id) const {
  auto at = by_emp_id_.find(emp_id);
  if (at == by_emp_id_.end()) return {};
  return at->second;
}

std::span<const std::uint32_t> StoredPeople::with_card(std::uint32_t card_tag) const {
  auto at = by_card_.find(card_tag);
  if (at == by_card_.end()) return {};
  return at->second;
}

std::optional<std::pair<std::uint32_t, std::string>> StoredPeople::pin_holder(std::uint16_t pin,
                                                                            std::uint32_t except) const {
  if (pin == 0) return std::nullopt;
  auto at = by_pin_.find(pin);
  if (at == by_pin_.end()) return std::nullopt;
  for (std::uint32_t user_no : at->second)
    if (user_no != except) return std::pair{user_no, people_.at(user_no).name};
  return std::nullopt;
}

}  // namespace people_import
