#include "cloud/share_target.h"

namespace cloud {

// Filled by the LAN HTTPS console: until then neither a remote nor a LAN address can be offered.
ShareTarget share_target(db::Db&) {
  return ShareTarget{.reason = "還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取"};
}

}  // namespace cloud
