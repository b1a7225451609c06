#pragma once
// The output schema each tool publishes: one envelope shared by every tool,
// the error object, and a data object chosen by the tool name.

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::tools::schemas {

// Pure; a name outside the known tools gets a data object of path alone.
nlohmann::json output_schema(std::string_view tool, std::string_view result_key);

}  // namespace orvo::tools::schemas
