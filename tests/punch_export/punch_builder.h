// Punches as the writers get them, for tests that need no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "punch_export/punch_query.h"

namespace punch_export_test {

// A card-machine punch of 2026-01-15 08:30:15 at node 1, door "大門", by A001 王小明; `when` is
// "YYYY-MM-DD HH:MM:SS".
inline punch_export::ExportPunch punch(const std::string& when = "2026-01-15 08:30:15", std::uint32_t user_no = 1) {
  punch_export::ExportPunch p;
  p.at = *punch_export::parse_punch_datetime(when);
  p.received_date = p.at.date;
  p.door_name = "大門";
  p.source_device = "10.0.0.5:1621@1";
  p.emp_id = "A001";
  p.name = "王小明";
  p.user_no = user_no;
  p.func_code = 11;
  p.node = 1;
  p.direction_known = true;
  return p;
}

// A phone punch: no function code, no card machine.
inline punch_export::ExportPunch phone_punch(const std::string& when, std::uint32_t user_no = 1) {
  punch_export::ExportPunch p = punch(when, user_no);
  p.door_name = "手機打卡";
  p.source_device.clear();
  p.func_code.reset();
  p.node = 900;
  return p;
}

}  // namespace punch_export_test
