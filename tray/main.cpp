// orvi-access-tray: the signed-in user's companion of the Orvi Access service.
#include <string>
#include <vector>

#include "app.h"
#include "platform/message_box.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto done = tray::run_tray_app(args);
  if (!done) platform::show_message("Orvi Access", done.error(), platform::kMbIconWarning);
  return 0;
}
