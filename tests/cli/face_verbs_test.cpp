// Face template verbs against the simulator: the check against a face file, the copy to an empty
// position and the delete, each judged by what reads back.
#include "cli/face_verbs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "cli/verb_run.h"

namespace {

using cli_test::line;
using cli_test::run;
using protocol::Bytes;

// A 784-byte template with a zero at each fifth index and values from 1 to 200 elsewhere, so the
// number of non-zero bytes is known. Different seeds such as 1 and 9 give different templates.
Bytes face(std::uint8_t seed) {
  Bytes b(784);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 1 + (seed + i) % 200);
  return b;
}

// Empty when the position has no face, which keeps a deleted template apart from one filled with
// zeros.
std::optional<Bytes> stored_face(sim::Simulator& s, std::uint32_t pos) {
  std::optional<Bytes> out;
  s.with_node(1, [&](sim::NodeState& n) {
    if (auto it = n.faces.find(pos); it != n.faces.end()) out = it->second;
  });
  return out;
}

// Acknowledges the 0x8F sub-command without carrying it out.
sim::FaultPlan swallow(std::uint8_t sub) {
  // The sub-command is captured by value because the plan is called long after swallow has
  // returned. Empty data is ruled out before the first byte is read.
  return [sub](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() != 0x8F || req.data.empty() || req.data[0] != sub) return std::nullopt;
    return sim::Faults{.raw_reply = sim::extended_frame_of(sim::ack_body(1))};
  };
}

TEST(FaceVerbs, CheckComparesTheBlockWithAShortFaceFile) {
  auto l = line(false);
  const Bytes f = face(3);
  l.sim->with_node(1, [&](sim::NodeState& n) { n.faces[4] = f; });
  // The process number keeps test runs side by side from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("face_check_" + std::to_string(::getpid()) + ".fxl");
  {
    // The braces close the stream, so the 300 bytes are on disk before the verb reads them.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), 300);  // a file shorter than one template
  }
  auto r = run({"face-check", l.address, "1", "4", path.string()});
  std::filesystem::remove(path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("8F31 解析失敗：EA 8F31 回應來源、種類或長度不符\n"), std::string::npos) << r.out;
  // Indices 0, 5, ... 780 are zero: 157 of them, which leaves 627.
  const std::size_t nonzero = 784 - 157;
  EXPECT_NE(r.out.find(fmt::format("8F33 讀出 784 bytes，非零 {}\n", nonzero)), std::string::npos) << r.out;
  // The comparison goes in segments of 200 bytes. The first has 40 zeros, so 160 are non-zero; the
  // file then has 100 bytes left, with 20 zeros and 80 non-zero. A 300-byte file cannot contain
  // the whole 784-byte block, hence None.
  EXPECT_NE(r.out.find("FxL 300 bytes；整段出現在檔案位移：None；與檔案尾端 784 bytes 相同位元組數 300\n"
                       "  第 1 段：讀回非零 160，檔案非零 160，相同 200\n"
                       "  第 2 段：讀回非零 80，檔案非零 80，相同 100\n"),
            std::string::npos)
      << r.out;

  // A position without a face is a finding, not a failure.
  auto empty = run({"face-check", l.address, "1", "5"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_NE(empty.out.find("8F33 offset 0 失敗："), std::string::npos) << empty.out;
}

TEST(FaceVerbs, CopyWritesUnderTheLockAndIsJudgedByItsReadBack) {
  auto l = line(true);
  l.sim->with_node(1, [](sim::NodeState& n) {
    n.faces[1] = face(1);
    n.faces[3] = face(9);
  });
  auto ok = run({"face-copy", l.address, "1", "1", "2"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(stored_face(*l.sim, 2), face(1));
  EXPECT_TRUE(ok.out.starts_with("讀出 #1：784 bytes\n#2 目前沒有臉部資料\n8F32 刪除 #2 回應 func 0x04")) << ok.out;
  // Blocks start 200 bytes apart, so the fourth begins at 600 and carries the remaining 184 of
  // 784.
  EXPECT_NE(ok.out.find("8F34 offset 600 長度 184：ACK\n讀回 #2：784 bytes 與來源相同 ✔\n"), std::string::npos) << ok.out;

  l.sim->clear_ledger();
  auto occupied = run({"face-copy", l.address, "1", "1", "3"});
  EXPECT_EQ(occupied.code, 1);
  EXPECT_EQ(occupied.err, "錯誤: #3 已有臉部資料，不覆寫\n");
  EXPECT_EQ(stored_face(*l.sim, 3), face(9));
  // The first data byte is the sub-command. Just reads (0x33) went out, so neither the delete nor
  // a write touched the occupied position.
  for (const auto& r : sim::requests_of(l.sim->ledger(), 0x8F)) EXPECT_EQ(r.data[0], 0x33);

  // The block writes are acknowledged but not stored, so success must not be concluded from the
  // acknowledgements.
  l.sim->set_fault_plan(swallow(0x34));
  auto lost = run({"face-copy", l.address, "1", "1", "6"});
  EXPECT_EQ(lost.code, 1);
  EXPECT_TRUE(lost.out.ends_with("讀回 #6：沒有臉部資料\n")) << lost.out;
  EXPECT_EQ(lost.err, "錯誤: 臉部資料讀回與來源不符；未自動重送\n");
}

TEST(FaceVerbs, DeleteIsJudgedByItsReadBack) {
  auto l = line(false);
  l.sim->with_node(1, [](sim::NodeState& n) {
    n.faces[1] = face(1);
    n.faces[2] = face(2);
  });
  auto gone = run({"face-delete", l.address, "1", "1"});
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.out, "8F32 刪除 #1 回應 func 0x04\n讀回 #1：已沒有臉部資料 ✔\n");

  // The delete is now acknowledged without effect: the response line is the same as before, and
  // the read-back turns the result into exit 1.
  l.sim->set_fault_plan(swallow(0x32));
  auto kept = run({"face-delete", l.address, "1", "2"});
  EXPECT_EQ(kept.code, 1);
  EXPECT_EQ(kept.out, "8F32 刪除 #2 回應 func 0x04\n讀回 #2：仍有臉部資料\n");
  EXPECT_EQ(kept.err, "錯誤: 刪除後讀回仍有臉部資料；未自動重送\n");

  // 4294967295 is 0xFFFFFFFF, the address that would delete the faces of the whole device, so the
  // verb refuses it.
  auto all = run({"face-delete", l.address, "1", "4294967295"});
  EXPECT_EQ(all.err, "錯誤: 臉部刪除範圍不可使用全機刪除位址\n");
}

}  // namespace
