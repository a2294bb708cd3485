// The person register as an import sees it: one read of every stored person's position, name,
// employee number, card, PIN and the fields that "fill empty" protects, indexed so that a table of
// 50,000 rows needs no scan of the register per row. Read on the connection (and inside the read
// transaction) of the import, so that every check sees one state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace people_import {

struct StoredPerson {
  std::string name;    // '' when NULL
  std::string emp_id;  // '' when NULL
  std::string alias;   // '' when NULL
  std::uint32_t card_tag = 0;  // 0 when NULL or no number
  std::int64_t pin = 0;        // 0 when NULL or no number
  std::optional<std::string> employment_start, employment_end;
  std::string lift_floors;
};

class StoredPeople {
 public:
  static db::Result<StoredPeople> load(db::Db& db);

  const StoredPerson* find(std::uint32_t user_no) const;
  bool exists(std::uint32_t user_no) const { return find(user_no) != nullptr; }
  // The positions whose employee number is exactly the text, ascending.
  std::span<const std::uint32_t> with_emp_id(std::string_view emp_id) const;
  // The positions holding the card value, ascending.
  std::span<const std::uint32_t> with_card(std::uint32_t card_tag) const;
  // The lowest other position holding the PIN, with its name; none for PIN 0.
  std::optional<std::pair<std::uint32_t, std::string>> pin_holder(std::uint16_t pin, std::uint32_t except) const;

 private:
  std::map<std::uint32_t, StoredPerson> people_;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_emp_id_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_card_;
  std::map<std::int64_t, std::vector<std::uint32_t>> by_pin_;
};

}  // namespace people_import
