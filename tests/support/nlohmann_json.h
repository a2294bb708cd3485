// The JSON library's document type and its readers of texts, compiled once (nlohmann_json.cpp)
// rather than again in every test file that reads an answer with it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template nlohmann::json nlohmann::json::parse<std::string>(std::string&&, nlohmann::json::parser_callback_t,
                                                                  const bool, const bool);
extern template nlohmann::json nlohmann::json::parse<std::string&>(std::string&, nlohmann::json::parser_callback_t,
                                                                   const bool, const bool);
extern template nlohmann::json nlohmann::json::parse<const std::string&>(const std::string&,
                                                                         nlohmann::json::parser_callback_t, const bool,
                                                                         const bool);
