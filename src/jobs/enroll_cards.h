// The batch card change of continuous enrollment: clear the cards of a run of user positions, or
// restore the cards the positions had, with its preview token; each card machine that holds a
// position gets an apply item.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace jobs {

// The batch card change of `entries` (a JSON list): the preview document without a token, the
// apply document with one (empty counts as given). A refusal rolls back everything.
base::Outcome<base::Document> enroll_cards(db::Db& db, std::optional<std::int64_t> actor, std::string_view entries,
                                           std::optional<std::string_view> token);

}  // namespace jobs
