// A lift car as the older client software's lift floor file: "LiftFloorNN.txt", UTF-8 text with
// CR LF line ends, holding the car's header line, four lines of relay labels and one line for each
// person who may use one of the car's relayed floors.
#pragma once

#include <cstdint>
#include <string>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace lift {

struct LiftFile {
  std::string name;
  std::string text;
};

// The car's file, or "找不到這部電梯，請重新整理" or a database error text.
base::Outcome<LiftFile> handle_lift_export(db::Db& db, std::int64_t car_id);

}  // namespace lift
