// Unpairing the branch host under every write fault in turn: where the console was told the host
// is unpaired, it stays so after a power cut and links no more; a failure is said in words.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "remote/branch_host.h"
#include "remote/branch_host_pairing.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"

namespace {

TEST(BranchHostWriteFaults, AnUnpairingAnsweredDoneOutlivesAPowerCut) {
  testing_support::FaultingLayer layer;
  std::optional<testing_support::TempDir> dir;
  std::string db_path;
  base::Outcome<std::string> answer = std::string();
  testing_support::SweepSteps s;
  s.name = "branch host unpairing";
  s.prepare = [&] {
    dir.emplace();
    db_path = dir->file("agent.sqlite");
    remote::HostState paired;
    paired.hq = "https://hq.example";
    paired.token = std::string(64, 't');
    paired.branch_id = 3;
    paired.branch_name = "台中店";
    paired.paired_at = 1'900'000'000;
    ASSERT_TRUE(remote::save_host_state(db_path, paired));
  };
  s.operate = [&] {
    answer = remote::unpair_branch_host(db_path);
    return answer.has_value();
  };
  s.close_all = [] {};
  s.check = [&](bool answered_ok, const std::string& where) {
    const bool still_paired = remote::load_host_state(db_path).has_value();
    if (answered_ok) {
      EXPECT_FALSE(still_paired) << where << ": paired again after it was answered unpaired";
      EXPECT_EQ(*answer, remote::kUnpairedText) << where;
    } else {
      EXPECT_TRUE(answer.error().text.starts_with("無法刪除分店設定：")) << where << ": " << answer.error().text;
    }
    remote::link_stop_flag().store(false);
    remote::link_wake_flag().store(false);
  };
  const auto tally = testing_support::sweep_write_faults(s);
  // Only what reaches the disk through the program's file calls can be faulted and cut.
  EXPECT_GE(tally.points, 2) << "the removal and its folder's flush are not write points";
  EXPECT_EQ(tally.violations, 0);
}

}  // namespace
