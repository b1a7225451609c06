#include "tray/tray.h"

#include "log/log.h"

namespace orvo::tray {

void install() { log::write(log::Level::Info, kTarget, kText); }

}  // namespace orvo::tray
