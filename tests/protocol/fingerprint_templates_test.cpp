// Fingerprint templates counted, read, written and compared on Fingerprint 9000 card machines.
#include "protocol/fingerprint_templates.h"

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

using base::IoErrorKind;
using protocol::Bytes;
using protocol::FingerprintTemplates;
using sim::Series;

// Requests of one 0x8F sub-command that reached the simulator.
std::size_t sent_count(const sim::Simulator& s, std::uint8_t sub) {
  std::size_t n = 0;
  for (const auto& f : sim::requests_of(s.ledger(), 0x8F)) n += !f.data.empty() && f.data[0] == sub;
  return n;
}

Bytes two_templates(std::uint8_t seed = 1) {
  Bytes blob = sim::fmr_block(296, seed);
  const Bytes second = sim::fmr_block(310, static_cast<std::uint8_t>(seed + 50));
  blob.insert(blob.end(), second.begin(), second.end());
  return blob;
}

FingerprintTemplates record_of(std::uint32_t pos, Bytes blob) {
  auto r = protocol::validate_stored_templates(pos, {296, 310}, std::move(blob));
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// Two Fingerprint 9000 machines on one endpoint: node 1 holds person 5's templates, node 2 is empty.
struct Pair {
  sim::Simulator s{sim::options_with({{1, Series::E}, {2, Series::E}})};
  std::string ep = s.tcp_endpoint();
  Pair() {
    for (std::uint8_t n : {1, 2}) s.with_node(n, [](sim::NodeState& st) { sim::make_fingerprint_9000(st); });
    s.with_node(1, [](sim::NodeState& st) { st.fp_templates[5] = two_templates(); });
  }
  Bytes stored(std::uint8_t node, std::uint32_t pos) {
    Bytes out;
    s.with_node(node, [&](sim::NodeState& st) { out = st.fp_templates[pos]; });
    return out;
  }
  bool paused(std::uint8_t node) {
    bool p = false;
    s.with_node(node, [&](sim::NodeState& st) { p = st.fp_sensor_paused; });
    return p;
  }
};

TEST(FingerprintTemplates, CopyIsWrittenAndProvenWithTheSensorPausedAround) {
  Pair p;
  auto written = protocol::copy_fingerprint_templates(p.ep, 1, 5, p.ep, 2, 5);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, (std::vector<std::uint64_t>{296, 310}));
  EXPECT_EQ(p.stored(2, 5), two_templates());
  EXPECT_FALSE(p.paused(1));
  EXPECT_FALSE(p.paused(2));
  // One clear and one block each; the blocks carry the total length and their offsets.
  EXPECT_EQ(sent_count(p.s, 0x22), 1u);
  std::vector<Bytes> heads;
  for (const auto& f : sim::requests_of(p.s.ledger(), 0x8F)) {
    if (f.data[0] == 0x24) heads.emplace_back(f.data.begin(), f.data.begin() + 11);
  }
  EXPECT_EQ(heads, (std::vector<Bytes>{{0x24, 0, 0, 0, 5, 0x03, 0x00, 0x00, 0x00, 0x01, 0x80},
                                      {0x24, 0, 0, 0, 5, 0x03, 0x00, 0x01, 0x80, 0x01, 0x80}}));

  auto back = protocol::read_fingerprint_templates(p.ep, 2, 5);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->record_lengths, (std::vector<std::uint64_t>{296, 310}));
  EXPECT_EQ(back->user_addr, 5u);
}

TEST(FingerprintTemplates, EmptyPositionReadsEmptyWithoutPausing) {
  Pair p;
  auto r = protocol::read_fingerprint_templates(p.ep, 2, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(sent_count(p.s, 0x25), 0u);
  EXPECT_EQ(sent_count(p.s, 0x23), 0u);
}

TEST(FingerprintTemplates, RefusalsBeforeAnyTemplateRequest) {
  struct Case {
    const char* name;
    std::function<void(sim::NodeState&)> setup;
    std::uint32_t position;
    IoErrorKind kind;
    const char* text;
  };
  const std::vector<Case> cases{
      {"three templates", [](sim::NodeState& n) { n.fp_templates[7] = Bytes(3 * 384, 0); }, 7, IoErrorKind::InvalidData,
       "每人範本數超過已驗證上限 2，停止讀取"},
      {"not a Fingerprint 9000", [](sim::NodeState& n) { n.blocks[0][42] = 0; }, 7, IoErrorKind::Unsupported,
       "控制器未設定為 Fingerprint 9000；未送出 8F 指令"},
      {"beyond capacity", [](sim::NodeState&) {}, 16384, IoErrorKind::InvalidInput, "用戶位置超出卡機容量；未送出 8F 指令"},
      {"capacity unknown", [](sim::NodeState& n) { n.blocks[0][48] = 3; }, 7, IoErrorKind::InvalidData, "無法確認用戶容量"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.s.with_node(1, c.setup);
    auto r = protocol::read_fingerprint_templates(p.ep, 1, c.position);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.text);
    EXPECT_EQ(sent_count(p.s, 0x25), 0u);
    EXPECT_EQ(sent_count(p.s, 0x23), 0u);
  }
  // The last position of the smallest capacity is addressed.
  Pair p;
  EXPECT_TRUE(protocol::count_fingerprint_templates(p.ep, 1, 16383).has_value());
  // A machine that is not a Fingerprint 9000 gets no 0x8F frame on a write either.
  p.s.with_node(2, [](sim::NodeState& n) { n.blocks[0][42] = 0; });
  auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "目標卡機不是 Fingerprint 9000；未寫入");
  EXPECT_EQ(w.error().kind, IoErrorKind::Unsupported);
  EXPECT_EQ(sim::requests_of(p.s.ledger(), 0x8F).size(), 1u);  // the 16383 count only
}

TEST(FingerprintTemplates, BadSecondBlockIsDiscardedAndTheSensorResumed) {
  Pair p;
  p.s.with_node(1, [](sim::NodeState& n) {
    Bytes blob = sim::fmr_block(296, 1);
    const Bytes bad = sim::fmr_block(385, 9);
    blob.insert(blob.end(), bad.begin(), bad.end());
    n.fp_templates[5] = blob;
  });
  auto r = protocol::read_fingerprint_templates(p.ep, 1, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "8F23 FMR 記錄長度超出 384-byte 區塊");
  EXPECT_FALSE(p.paused(1));
  EXPECT_EQ(sent_count(p.s, 0x23), 2u);
}

TEST(FingerprintTemplates, BlockRepliesOfTheWrongShapeAreRefused) {
  for (std::size_t data_len : {386u, 385u}) {
    SCOPED_TRACE(data_len);
    Pair p;
    // 386 data bytes from node 1, or the right length from node 3.
    Bytes data(data_len, 0);
    data[0] = data_len == 386 ? 1 : 3;
    Bytes body{0x00, 0x03};
    body.insert(body.end(), data.begin(), data.end());
    const Bytes raw = sim::extended_frame_of(body);
    p.s.set_fault_plan([raw](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
      if (f.code() == 0x8F && f.data[0] == 0x23) return sim::Faults{.raw_reply = raw};
      return std::nullopt;
    });
    auto r = protocol::read_fingerprint_templates(p.ep, 1, 5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "8F23 回應來源、種類或資料長度不符");
    EXPECT_FALSE(p.paused(1));
  }
}

TEST(FingerprintTemplates, UnconfirmedPauseSendsOneResumeAndNothingElse) {
  Pair p;
  p.s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() == 0x8F && f.data[0] == 0x25 && f.data[1] == 0x30) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  auto r = protocol::read_fingerprint_templates(p.ep, 1, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "暫停掃描未確認；已送恢復命令：8F25 感測器狀態回應未核對");
  EXPECT_EQ(sent_count(p.s, 0x25), 2u);
  EXPECT_EQ(sent_count(p.s, 0x23), 0u);

  p.s.clear_ledger();
  auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "目標感測器暫停未確認；已送恢復命令：8F25 感測器狀態回應未核對");
  EXPECT_EQ(sent_count(p.s, 0x22), 0u);
  EXPECT_EQ(sent_count(p.s, 0x24), 0u);
  EXPECT_TRUE(p.stored(2, 5).empty());
}

TEST(FingerprintTemplates, OccupiedTargetIsNeverCleared) {
  Pair p;
  p.s.with_node(2, [](sim::NodeState& n) { n.fp_templates[5] = sim::fmr_block(100, 77); });
  auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(w.error().message, "目標位置已有指紋範本；預設拒絕覆寫");
  EXPECT_EQ(sent_count(p.s, 0x22), 0u);
  EXPECT_EQ(p.stored(2, 5), sim::fmr_block(100, 77));
}

TEST(FingerprintTemplates, MissingBlockAcknowledgementIsSettledByTheReadBack) {
  {
    // Both blocks stored, the second never acknowledged: the read-back proves the write.
    Pair p;
    p.s.with_node(2, [](sim::NodeState& n) { n.fp_lose_block_ack = 2; });
    auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
    ASSERT_TRUE(w.has_value()) << w.error().message;
    EXPECT_EQ(sent_count(p.s, 0x24), 2u);
  }
  {
    // The second block never reached the machine.
    Pair p;
    p.s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
      if (f.code() == 0x8F && f.data[0] == 0x24 && f.data[7] == 0x01) return sim::Faults{.silent = true};
      return std::nullopt;
    });
    auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind, IoErrorKind::Other);
    EXPECT_TRUE(w.error().message.starts_with("寫入未完整確認（")) << w.error().message;
    EXPECT_TRUE(w.error().message.ends_with("），讀回內容不符；未重送")) << w.error().message;
    EXPECT_EQ(sent_count(p.s, 0x24), 2u);  // never sent a second time
  }
  {
    // Every block acknowledged, one stored wrong.
    Pair p;
    p.s.with_node(2, [](sim::NodeState& n) { n.fp_store_differs = true; });
    auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(w.error().message, "目標指紋讀回與來源不符；未重送");
  }
}

TEST(FingerprintTemplates, BlockAcknowledgementTextNamesTheBlock) {
  Pair p;
  p.s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() == 0x8F && f.data[0] == 0x24 && f.data[7] == 0x01) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "寫入未完整確認（8F24 區塊 2 的 ACK 未核對；停止，不重送），讀回內容不符；未重送");
}

TEST(FingerprintTemplates, UnconfirmedResumeAfterWriteSkipsTheReadBack) {
  Pair p;
  p.s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() == 0x8F && f.data[0] == 0x25 && f.data[1] == 0x31) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  auto w = protocol::write_fingerprint_templates(p.ep, 2, 5, record_of(5, two_templates()));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "目標感測器恢復掃描未確認：8F25 感測器狀態回應未核對");
  EXPECT_EQ(sent_count(p.s, 0x23), 0u);
  EXPECT_EQ(sent_count(p.s, 0x24), 2u);
}

TEST(FingerprintTemplates, CopyBetweenPositionsFailsAfterTheRead) {
  Pair p;
  auto w = protocol::copy_fingerprint_templates(p.ep, 1, 5, p.ep, 2, 6);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "範本用戶位置與目標位置不同");
  EXPECT_EQ(sent_count(p.s, 0x23), 2u);
  EXPECT_EQ(sent_count(p.s, 0x22), 0u);
}

TEST(FingerprintTemplates, StoredTemplatesAreCheckedBeforeUse) {
  Bytes second_differs = two_templates();
  second_differs[384 + 11] = 0x01;  // length field 0x00000101 against 310
  struct Case {
    std::vector<std::uint64_t> lengths;
    Bytes bytes;
    const char* text;
  };
  const std::vector<Case> cases{
      {{296, 310}, Bytes(700, 0), "保存的指紋範本格式無效"},
      {{}, Bytes{}, "保存的指紋範本格式無效"},
      {{296, 310, 300}, Bytes(1152, 0), "保存的指紋範本格式無效"},
      {{11}, sim::fmr_block(11, 1), "保存的指紋範本格式無效"},
      {{296}, Bytes(384, 0), "保存的範本格式標記無效"},
      {{296, 310}, second_differs, "保存的範本格式標記無效"},
  };
  for (const auto& c : cases) {
    auto r = protocol::validate_stored_templates(9, c.lengths, c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
  auto ok = protocol::validate_stored_templates(9, {296, 310}, two_templates());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->user_addr, 9u);
}

}  // namespace
