// The console's work on the branch register: list with online states, create, new code,
// rename, enable, unpair, delete, and the branch-link switch of the cloud state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "db/sqlite.h"

namespace branch {

inline constexpr std::string_view kBranchNameText = "分店名稱請輸入 1～40 個字";
inline constexpr std::string_view kBranchNameTakenText = "已經有同名的分店";
inline constexpr std::string_view kNoCloudStateText = "尚未註冊雲端服務";
inline constexpr std::size_t kMaxBranchNameChars = 40;

// The list answer's members besides `ok`: the switch, whether it is served, the cloud identity,
// the remote host, until when wrong pairing codes are being slowed down (0: they are not) and one
// row per branch in id order, online states from one snapshot.
db::Result<base::json::Object> branches_overview(db::Db& db, const std::string& db_path);

struct NewBranch {
  std::int64_t id = 0;
  std::string code;  // display form
};
// A created branch whose first code could not be stored keeps its row; the error is the answer.
base::Outcome<NewBranch> create_branch(db::Db& db, std::string_view name);
base::Outcome<void> rename_branch(db::Db& db, std::int64_t id, std::string_view name);
// Disabling ends the branch's live link.
base::Outcome<void> set_branch_enabled(db::Db& db, std::int64_t id, bool enabled);
base::Outcome<void> unpair_branch(db::Db& db, std::int64_t id);
base::Outcome<void> delete_branch(db::Db& db, std::int64_t id);
// Stores the switch in the cloud state and wakes the remote connector to apply it.
base::Outcome<void> switch_branch_link(const std::string& db_path, bool enabled);

}  // namespace branch
