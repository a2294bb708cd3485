#include "platform/message_box.h"

#include "platform/headless_desk.h"

namespace platform {
namespace {

std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

int show_message(const std::string& caption, const std::string& text, std::uint32_t flags) {
  headless::log_line("message " + one_line(caption) + " | " + one_line(text));
  if ((flags & kMbYesNo) == 0) return kIdOk;
  auto lines = headless::new_script_lines("ORVI_TRAY_ANSWERS");
  // One answer per question: lines beyond the first stay for the next box.
  static std::vector<std::string> pending;
  pending.insert(pending.end(), lines.begin(), lines.end());
  if (pending.empty()) return kIdNo;
  std::string answer = pending.front();
  pending.erase(pending.begin());
  int id = answer == "yes" ? kIdYes : kIdNo;
  headless::log_line(id == kIdYes ? "answer yes" : "answer no");
  return id;
}

}  // namespace platform
