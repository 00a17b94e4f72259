// node as a browser's stand-in: one long-lived child process per fuzz target, started on the
// first question, answering one JSON question a line (see oracle.mjs for the questions).
#pragma once
#include <nlohmann/json.hpp>

namespace talvo::fuzz {

// The answer to one question. Strings in a question must be valid UTF-8. A child that fails or
// answers an error ends the run: the target, not the input, is at fault.
nlohmann::json ask_node(const nlohmann::json& question);

}  // namespace talvo::fuzz
