#pragma once
// The settings pages' wrapping row is the kit's.

#include "components/flow_layout.h"

namespace orvo::settings::host {

using FlowLayout = components::FlowLayout;

}  // namespace orvo::settings::host
