/*
 * Installing the tray writes one informational line to the log.
 */
#include "platform/tray/tray.h"

#include "log/log.h"

namespace orvo::platform::tray {

void install() { log::write(log::Level::Info, kTarget, kText); }

}  // namespace orvo::platform::tray
