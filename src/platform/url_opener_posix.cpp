#include "platform/url_opener.h"

#include "platform/headless_desk.h"
#include "platform/run_hidden.h"

namespace platform {

bool open_url(const std::string& url) {
  headless::log_line("open " + url);
  return run_hidden_detached("xdg-open", {url});
}

}  // namespace platform
