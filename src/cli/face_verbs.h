// Card-machine test verbs for the 784-byte face template of a user position: read and compare
// with a face file, copy to an empty position, delete. Every exchange, the 8F34 block writes
// included, goes through the endpoint lock; a write or delete whose read-back does not show it
// held fails the verb.
#pragma once

#include <optional>
#include <string>

#include "cli/dispatcher.h"
#include "protocol/fingerprint_templates.h"

namespace cli {

VerbResult face_check_verb(const Args& rest, Io& io);
VerbResult face_copy_verb(const Args& rest, Io& io);
VerbResult face_delete_verb(const Args& rest, Io& io);

// The whole face block of a position, or none when the position holds no face data.
std::expected<std::optional<protocol::WipedBytes>, std::string> read_face_block(const std::string& endpoint,
                                                                               std::uint8_t node,
                                                                               std::uint32_t position);

}  // namespace cli
