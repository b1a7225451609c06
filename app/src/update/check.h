#pragma once
// Whether the release feed holds a newer release, and the command-line form
// of that question.

#include <expected>
#include <string>

#include "update/manifest.h"
#include "update/status.h"

namespace orvo::update {

// The feed address: TK_UPDATE_FEED when set, else the built-in one.
std::expected<std::string, std::string> manifest_address();
// Reads a manifest body and checks its field rules and package signature.
std::expected<Manifest, std::string> checked_manifest(std::string_view body);
CheckOutcome check_for_update();
// Prints the check's message and a line break; 1 when the check failed.
int run_update_check_command();

}  // namespace orvo::update
