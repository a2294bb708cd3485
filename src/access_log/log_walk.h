// Inside the access log: the records a plan keeps, counted from the groups (and, where holders
// matter, from the keys along the groups or along the holders, whichever holds fewer), and a
// window of them in the page's order, each with its running number among them in the log's order.
// A window is found by whole days of the log's order, card machine days, doors, names or
// positions, and read within one of them off the keys, never by stepping over the records before it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "access_log/log_plan.h"

namespace access_log {

struct RecordKey {
  int src = 0;
  std::int64_t id = 0;
  std::int64_t seq = 0;
};

struct Walked {
  std::int64_t total = 0;
  std::vector<RecordKey> keys;  // the window in the page's order, numbered
};

// How the keys are read where the holders matter: the way that reads fewest of them, or (for
// tests, which reach every way on a small log) always one way.
enum class KeyReading { cheapest, along_groups, along_holders, groups_less_the_rest };
void read_keys_as(KeyReading reading);

// The count, then `limit` records from the place `offset_of` gives for it.
db::Result<Walked> walk_plan(db::Db& db, const Plan& plan, std::int64_t limit,
                             const std::function<std::int64_t(std::int64_t total)>& offset_of);

}  // namespace access_log
