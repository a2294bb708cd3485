// One person's chosen parts copied to every other position of a range: existing people are
// overwritten in those parts, empty positions get a new person; card and employee numbers are
// continued, not copied. A preview plans and lists conflicts; the apply plans again and writes
// all targets in one transaction, or nothing. Card machines are left to the next sync.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace people {

inline constexpr std::uint32_t kMaxCopyPositions = 5000;

struct CopyRequest {
  std::uint32_t source = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<std::string> items;  // no repeats, in the order first given
  std::int64_t actor_id = 0;
};

// A copy as the console sends it: the three positions read (white space around them aside), the
// items as sent.
struct CopyForm {
  base::Sent<std::uint32_t> source, from, to;
  std::string items;  // item names separated by commas
};

// A position 1 to 65535, or "<label>須為 1～65535".
base::Outcome<std::uint32_t> check_position(const base::Sent<std::uint32_t>& position, std::string_view label);

base::Outcome<CopyRequest> parse_copy_request(const CopyForm& form);

// Whether an account with these permission checks may copy every chosen item.
bool may_copy_items(const std::vector<std::string>& items, bool people, bool access, bool attendance);

// Gives the positions attendance plan `plan_id` from the date `from` on, for `actor` with
// `reason`: attendance's plan assignment, which the caller hands in. The new revision or the refusal.
using AssignPlan = std::function<base::Outcome<std::int64_t>(db::Db& db, std::int64_t plan_id,
                                                             std::span<const std::uint32_t> user_nos,
                                                             std::string_view from, std::int64_t actor,
                                                             std::string_view reason)>;

// The answer object (ok false with the problems when something conflicts), or a failure text.
base::Outcome<base::Document> copy_person(db::Db& db, const CopyRequest& request,
                                          std::string_view actor_username, bool apply,
                                          const AssignPlan& assign_plan);

// The trailing digits counted on by `offset`, zero-padded to their width ("E0099" + 1 → "E0100");
// none when the text does not end in digits or they do not fit 128 bits.
std::optional<std::string> next_emp_id(std::string_view emp_id, std::uint64_t offset);

bool is_other_target(const CopyRequest& request, std::uint32_t position);

}  // namespace people
