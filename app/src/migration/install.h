#pragma once

namespace orvo::migration {

// Fills the workspace's migration slot and its migration hooks.
void install();

}  // namespace orvo::migration
