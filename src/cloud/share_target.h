// The one link by which other people can open the console: the remote URL while the remote
// console is connected, else the LAN HTTPS address, else a sentence saying what to switch on.
#pragma once

#include <string>

#include "base/json.h"
#include "db/sqlite.h"

namespace cloud {

struct ShareTarget {
  std::string url;     // ends in "/", or empty when there is none
  std::string kind;    // "remote", "lan" or empty
  std::string reason;  // empty when there is a URL
};

// Reads live state only; never fails.
ShareTarget share_target(db::Db& db);

// {kind, qr?, reason, url}: `qr` only when asked for and there is a URL (empty when the URL does
// not fit a QR code). Never fails.
base::json::Value share_status(db::Db& db, bool with_qr);

}  // namespace cloud
