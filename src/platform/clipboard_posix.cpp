#include "platform/clipboard.h"

#include "platform/run_hidden.h"

namespace platform {

bool copy_to_clipboard(const std::string& text) {
  auto code = run_hidden_wait("xclip", {"-selection", "clipboard"}, text);
  return code && *code == 0;
}

}  // namespace platform
