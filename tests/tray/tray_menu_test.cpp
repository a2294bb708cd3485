// What the tray shows: icon colour and image, summary, tooltip, menu, and the two copy actions.
#include <gtest/gtest.h>

#include "tray/menu.h"
#include "tray_fakes.h"

namespace {

using tray_test::FakeWorld;

// The parameter order differs from Status, which takes share before the hardware code. The update
// and hw arguments are neighbouring strings, so swapping them compiles without complaint.
tray::TrayState running(tray::Counts counts, std::string update = "", std::string hw = "AB12",
                        tray::Share share = {}) {
  return tray::Running{tray::Status{"1.4.0", counts, std::move(update), std::move(share), std::move(hw)}};
}

std::string menu_text(const tray::TrayState& state) {
  std::string out;
  // Flattens a menu to one string, so that order, ids, texts and the disabled state are compared
  // together. Entries are joined by "|", a separator becomes "-" and a disabled entry ends in
  // "(off)". Images are left out and checked separately.
  for (const auto& e : tray::build_tray_menu(state)) {
    if (!out.empty()) out += "|";
    out += e.separator ? "-" : e.id + "=" + e.text + (e.enabled ? "" : "(off)");
  }
  return out;
}

TEST(TrayView, KindAndSummaryByState) {
  struct Case {
    tray::TrayState state;
    tray::IconKind kind;
    std::string summary;
  };
  // Counts are positional. The first three are online, offline and to-do. The fourth raises
  // Attention without adding text, and the fifth, paused, alone changes nothing: {5,0,0,0,2} is
  // Normal, while {5,2,0,0,1} mentions the paused one. An offline count of -1 gives Attention but
  // is not printed.
  const std::vector<Case> cases = {
      {running({5, 0, 0, 0, 0}), tray::IconKind::Normal, "運作正常 · 5 台在線"},
      {running({5, 2, 0, 0, 1}), tray::IconKind::Attention, "需要注意 · 5 台在線、2 台離線、1 台暫停收取"},
      {running({5, 0, 0, 3, 0}), tray::IconKind::Attention, "需要注意 · 5 台在線"},
      {running({5, 0, 0, 0, 2}), tray::IconKind::Normal, "運作正常 · 5 台在線"},
      {running({5, 0, 4, 0, 0}), tray::IconKind::Attention, "需要注意 · 5 台在線、待辦 4"},
      {running({5, -1, 0, 0, 0}), tray::IconKind::Attention, "需要注意 · 5 台在線"},
      {tray::NoResponse{}, tray::IconKind::Problem, "沒有回應"},
      {tray::Closed{}, tray::IconKind::Stopped, "已關閉"},
      {tray::Closing{"工作完成"}, tray::IconKind::Attention, "正在關閉 · 等待工作完成"},
      {tray::Failed{"x"}, tray::IconKind::Problem, "無法啟動 · 點一下查看原因"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray::icon_kind(c.state), c.kind) << c.summary;
    EXPECT_EQ(tray::status_summary(c.state), c.summary);
    // The tooltip is the summary behind the program's name, so one expected text covers both
    // functions.
    EXPECT_EQ(tray::tray_tooltip(c.state), "Orvi Access · " + c.summary);
  }
}

// UTF-16 units of a UTF-8 text.
std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed. Without the cast a lead byte such as 0xE7 could be negative and
    // pass the test for a one-byte character.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence. The text must be valid UTF-8, because i has
    // to land on a lead byte after each step.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Four-byte sequences need a surrogate pair. "等" is three bytes and one unit, and U+1F600 is
    // four bytes and two units.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

TEST(TrayView, TooltipIsCutAt128Utf16Units) {
  const std::string prefix = "Orvi Access · 正在關閉 · 等待";  // 23 units
  std::string long_reason;
  // 200 characters are well over the room left: 128 - 23 leaves space for 105 of them.
  for (int i = 0; i < 200; ++i) long_reason += "等";
  auto tip = tray::tray_tooltip(tray::Closing{long_reason});
  EXPECT_EQ(utf16_units(tip), 128u);
  EXPECT_TRUE(tip.starts_with(prefix + "等"));

  // A character of two units that would end at unit 129 is left out whole.
  std::string reason;
  // 23 + 104 = 127 units, so one is free. The two-unit character would need 129, and half of it
  // would be an unpaired surrogate, so the tooltip ends at 127.
  for (int i = 0; i < 104; ++i) reason += "等";
  auto cut = tray::tray_tooltip(tray::Closing{reason + "\U0001F600"});
  EXPECT_EQ(cut, prefix + reason);
  EXPECT_EQ(utf16_units(cut), 127u);
}

TEST(TrayView, MenusByState) {
  // Without a share address the entry stays in the menu but is disabled, and its text says why.
  EXPECT_EQ(menu_text(running({5, 0, 0, 0, 0})),
            "summary=運作正常 · 5 台在線(off)|-|home=開啟管理網站|share=複製分享網址（尚未開啟遠端網址）(off)|"
            "todos=待處理事項（0）|devices=門禁設備|settings=系統設定|backup=備份與還原（匯出／匯入）|-|"
            "version=版本 1.4.0(off)|hw-code=本機編號 AB12（點一下複製）|-|restart=重新啟動|close=結束（關閉 Orvi Access）");
  // A new version turns the version entry into one that can be chosen, and an empty hardware code
  // removes its entry. With an address present, sharing is enabled.
  EXPECT_EQ(menu_text(running({5, 0, 2, 0, 0}, "1.5.0", "", {"https://r.example/s", ""})),
            "summary=需要注意 · 5 台在線、待辦 2(off)|-|home=開啟管理網站|share=複製分享網址|todos=待處理事項（2）|"
            "devices=門禁設備|settings=系統設定|backup=備份與還原（匯出／匯入）|-|updates=有新版 1.5.0（目前 1.4.0）|-|"
            "restart=重新啟動|close=結束（關閉 Orvi Access）");
  // Only Running carries a status. In the other states the version cannot come from the service's
  // answer, as 1.4.0 does above.
  EXPECT_EQ(menu_text(tray::NoResponse{}),
            "summary=沒有回應(off)|-|home=開啟管理網站|-|version=版本 0.2.192(off)|-|restart=重新啟動|close=結束（關閉 Orvi Access）");
  EXPECT_EQ(menu_text(tray::Closed{}), "summary=已關閉(off)|-|open=開啟 Orvi Access|-|version=版本 0.2.192(off)|-|exit=結束");
  // While closing, the one action offered is to cancel it: there is no restart, close or exit.
  EXPECT_EQ(menu_text(tray::Closing{"工作完成"}),
            "summary=正在關閉 · 等待工作完成(off)|-|cancel-close=取消關閉|-|version=版本 0.2.192(off)|-");
  EXPECT_EQ(menu_text(tray::Failed{"x"}),
            "summary=無法啟動 · 點一下查看原因(off)|-|why=查看無法啟動的原因|open=再試一次|-|version=版本 0.2.192(off)|-|exit=結束");

  struct Label {
    std::string reason;
    std::string text;
  };
  for (const auto& l : {Label{"遠端連線中，請稍候", "複製分享網址（遠端網址連線中）"},
                        Label{"遠端網址無法使用", "複製分享網址（遠端網址已停止）"}, Label{"", "複製分享網址（尚未開啟遠端網址）"}}) {
    auto menu = tray::build_tray_menu(running({1, 0, 0, 0, 0}, "", "", {"", l.reason}));
    // Index 3 is the share entry: summary, separator and home come before it. Adding an entry
    // above it moves the index.
    EXPECT_EQ(menu[3].text, l.text);
    EXPECT_FALSE(menu[3].enabled);
  }
  auto menu = tray::build_tray_menu(tray::Closed{});
  // The image is optional, so its presence is asserted before it is read. The summary entry
  // carries it at a width of 20.
  ASSERT_TRUE(menu[0].image);
  EXPECT_EQ(menu[0].image->width, 20);
}

TEST(TrayView, IconImagesDecodeAtTheChosenSizes) {
  struct Size {
    int wanted, got;
  };
  // The smallest available size of at least the wanted one is chosen, so 17 gives 20 and 25 gives
  // 32. Beyond the largest, 40 falls back to 32.
  for (auto s : {Size{14, 16}, Size{16, 16}, Size{17, 20}, Size{20, 20}, Size{24, 24}, Size{25, 32}, Size{40, 32}}) {
    for (auto kind : {tray::IconKind::Normal, tray::IconKind::Attention, tray::IconKind::Problem, tray::IconKind::Stopped}) {
      auto image = tray::tray_icon_image(kind, s.wanted);
      EXPECT_EQ(image.width, s.got) << s.wanted;
      EXPECT_EQ(image.height, s.got);
      // Four bytes per pixel. The assertion also keeps the indexing below inside the buffer.
      ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(s.got * s.got * 4));
      // Transparent corners, an opaque centre.
      EXPECT_EQ(image.rgba[3], 0);
      // The fourth byte of a pixel is its alpha. For size 16 the centre pixel is (8 * 16 + 8), so
      // the byte read is 136 * 4 + 3 = 547.
      EXPECT_EQ(image.rgba[((s.got / 2) * s.got + s.got / 2) * 4 + 3], 255);
    }
  }
  auto green = tray::tray_icon_image(tray::IconKind::Normal, 16);
  auto grey = tray::tray_icon_image(tray::IconKind::Stopped, 16);
  EXPECT_NE(green.rgba, grey.rgba);
  EXPECT_EQ(tray::tray_icon_for_state(tray::Closed{}, 10).width, 16);
}

TEST(TrayView, CopyShareAddressAndHardwareCode) {
  FakeWorld world;
  world.running = true;
  auto shell = world.shell();
  const tray::ServiceAddress address{world.server.port()};
  struct Case {
    const char* name;
    std::optional<std::string> share;  // none: the service does not answer
    bool clipboard;
    std::string caption;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"copied", R"({"url":"https://r.example/s","reason":""})", true, "已複製分享網址",
       "https://r.example/s\n\n貼給對方就能開啟，對方用自己的帳號登入。"},
      {"clipboard fails", R"({"url":"https://r.example/s","reason":""})", false, "無法放進剪貼簿",
       "請手動複製：\nhttps://r.example/s"},
      {"reason", R"({"url":"","reason":"遠端網址無法使用"})", true, "目前無法分享", "遠端網址無法使用"},
      {"empty reason", R"({"url":"","reason":""})", true, "目前無法分享", "服務沒有回應"},
      {"no answer", std::nullopt, true, "目前無法分享", "服務沒有回應"},
  };
  for (const auto& c : cases) {
    world.messages.clear();
    world.clipboard_works = c.clipboard;
    world.answers_http = c.share.has_value();
    world.status_body = testing_support::tray_status_json(1, 0, 0, 0);
    const std::string shown_share = R"("share":{"url":"","reason":"尚未開啟"})";
    // The share object is replaced by exact text. If the helper's default share ever changes, find
    // returns npos and replace throws std::out_of_range, so the mismatch is noticed at once.
    world.status_body.replace(world.status_body.find(shown_share), shown_share.size(),
                              "\"share\":" + c.share.value_or("{}"));
    // The world's fields are set first and then synced, so each case runs against its own answer.
    world.sync();
    tray::copy_share_url(shell, address);
    // One message per call, whatever the outcome. An address that cannot reach the clipboard is
    // shown for copying by hand, and an empty reason gets the same text as no answer.
    ASSERT_EQ(world.messages.size(), 1u) << c.name;
    EXPECT_EQ(world.messages[0].caption, c.caption) << c.name;
    EXPECT_EQ(world.messages[0].text, c.text) << c.name;
  }

  // The hardware code: the shown one first, else asked anew.
  world.messages.clear();
  world.clipboard_works = true;
  world.answers_http = false;
  world.sync();
  // The service does not answer here, so the copied code can only have come from the state passed
  // in.
  tray::copy_hardware_code(shell, address, running({1, 0, 0, 0, 0}, "", "SHOWN-1"));
  EXPECT_EQ(world.copied.back(), "SHOWN-1");
  EXPECT_EQ(world.messages.back().text, "本機編號：SHOWN-1\n\n聯絡安裝廠商或客服時，報這組編號即可。");
  // This state has no code and the service is still silent, so asking anew fails and the user is
  // told.
  tray::copy_hardware_code(shell, address, tray::NoResponse{});
  EXPECT_EQ(world.messages.back().caption, "目前無法取得本機編號");
  EXPECT_EQ(world.messages.back().text, "服務沒有回傳本機編號。");
  world.answers_http = true;
  world.clipboard_works = false;
  world.status_body = testing_support::tray_status_json(1, 0, 0, 0);  // hw_code AB12-CD34
  world.sync();
  // An empty code in Running counts as unknown and is asked for again. The service now answers,
  // but the clipboard fails, so the code appears in the message instead.
  tray::copy_hardware_code(shell, address, running({1, 0, 0, 0, 0}, "", ""));
  EXPECT_EQ(world.messages.back().caption, "無法放進剪貼簿");
  EXPECT_EQ(world.messages.back().text, "請手動記下本機編號：\nAB12-CD34");
}

}  // namespace
