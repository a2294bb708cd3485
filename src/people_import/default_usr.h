// The older client's people file turned into a people import table: `Default.usr` with its three
// name tables (the names of the department and attendance-group codes) becomes the CSV text whose
// header names the import table's own columns. Nothing is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace people_import {

inline constexpr std::uint64_t kMaxUsrBytes = 33554432;
inline constexpr std::uint64_t kNameTableEntryBytes = 64;
inline constexpr std::uint64_t kNameTableLimitBytes = 32064;  // 501 entries: one more than a table holds

inline constexpr std::string_view kUsrHeader =
    "user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,"
    "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,expiry_enabled,"
    "department1_name,department2_name,attendance_group_name";

// The table text of a Default.usr's bytes, the name tables read from `folder`; or the message.
base::Outcome<std::string> import_default_usr(std::string_view bytes, const std::filesystem::path& folder);

// The Default.usr of `folder`, read and converted. A file above the size limit is refused by its
// length without being read into memory.
base::Outcome<std::string> import_default_usr_file(const std::filesystem::path& folder);

// The Default.usr of the older client's folder on this host, converted.
base::Outcome<std::string> default_usr_path();

// The names of one name table in entry order; none when the path is not an existing regular file.
base::Outcome<std::optional<std::vector<std::string>>> read_701_name_table(
    const std::filesystem::path& path);

}  // namespace people_import
