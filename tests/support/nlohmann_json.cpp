/*
 * Holds the single instantiation of the JSON document type and its string parsers that the
 * header's extern declarations refer to; the two lists must match, or a test may fail to link.
 */
#include "support/nlohmann_json.h"

template class nlohmann::basic_json<>;
template nlohmann::json nlohmann::json::parse<std::string>(std::string&&, nlohmann::json::parser_callback_t, const bool,
                                                           const bool);
template nlohmann::json nlohmann::json::parse<std::string&>(std::string&, nlohmann::json::parser_callback_t, const bool,
                                                            const bool);
template nlohmann::json nlohmann::json::parse<const std::string&>(const std::string&, nlohmann::json::parser_callback_t,
                                                                  const bool, const bool);
