/*
 * Runs each module's installer in turn; the connect slot is the one the shell fills with its own
 * function.
 */
#include "shell/install.h"

#include "connection_view/dialog.h"
#include "dashboard/bindings.h"
#include "migration/install.h"
#include "preview/preview.h"
#include "settings/install.h"
#include "shell/connect.h"
#include "sidebar/view.h"
#include "update_prompt/prompt.h"

namespace orvo::shell {

void install() {
  sidebar::install();
  connection_view::install();
  preview::install();
  install_connect();
  dashboard::install();
  migration::install();
  update_prompt::install();
  settings::install();
}

}  // namespace orvo::shell
