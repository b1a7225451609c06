#pragma once
// The output schema each tool publishes: one envelope shared by every tool,
// the error object, and a data object the tool's catalogue row names.

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::tools::schemas {

// The data objects are "listing", "grep", "mounts", "stat", "read", "write",
// "edit", "job", "deletion" and "share"; any other name (mkdir's empty one)
// gets a data object of path alone. Pure.
nlohmann::json output_schema(std::string_view data_name, std::string_view result_key);

}  // namespace orvo::tools::schemas
