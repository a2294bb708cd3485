// The document behind the console's cloud page: whether the site has a cloud identity, the
// machine and company, and with an identity the cloud bookkeeping, the remote URL's switches
// and live state, the pushed custom host and the remote-support settings. Only reads; every
// part that cannot be read shows its default. Never carries the site secret or tunnel token.
#pragma once

#include <string>

#include "base/answer.h"
#include "db/connect.h"

namespace remote {

base::Document remote_status_document(const std::string& db_path, const db::Connect& connect);

}  // namespace remote
