#pragma once
// The new-migration wizard: the panel over the window in which the user
// plans a migration, drawn from the migration page's wizard fields whenever
// `wizard_open` is set, and the bindings of its pickers, switch, inputs and
// buttons. It keeps no state of its own: every field lives in the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "migrate/records.h"

namespace orvo::migration::view {

// The preview as one sentence: counts, throughput, time, costs, conflicts
// and rejected keys, then up to three samples of each.
std::string preview_sentence(const migrate::Preview& preview);

// The shortest decimal text that reads back as `value` ("0.09", "0.0045").
std::string price_text(double value);

}  // namespace orvo::migration::view
