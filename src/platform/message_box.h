// Modal message boxes without an owner window. The flag and answer values are those of the
// Windows message box.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbSetForeground = 0x10000;
inline constexpr std::uint32_t kMbTopmost = 0x40000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows the box and gives the button chosen. POSIX (headless): the box is logged as
// "message <caption> | <text>" (line feeds written as \n) and answered by the next line of the
// script $ORVI_TRAY_ANSWERS ("yes" or "no"); with no line left a question is answered No.
int show_message(const std::string& caption, const std::string& text, std::uint32_t flags);

}  // namespace platform
