// The HTTP client of the large backup transfers to and from the cloud service: a PUT of a whole
// file and a GET of one, with the site token, a half-hour limit, and error statuses delivered
// as answers. Kept apart from the JSON client, whose limits suit short calls only.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_state.h"

namespace cloud {

inline constexpr std::chrono::seconds kBackupTransferTimeLimit{1800};

struct TransferAnswer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, values trimmed
  std::string body;
  bool body_complete = false;  // false when the read failed or passed its limit
};

// With a failure only when nothing came back (kNoConnectionText).
base::Outcome<TransferAnswer> backup_transfer_put(std::string_view base_url, std::string_view path,
                                                               const State& state,
                                                               const std::vector<std::string>& header_lines,
                                                               std::string_view body, std::size_t max_answer_bytes);
base::Outcome<TransferAnswer> backup_transfer_get(std::string_view base_url, std::string_view path,
                                                               const State& state, std::size_t max_answer_bytes);

}  // namespace cloud
