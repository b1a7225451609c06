/*
 * Fills the workspace's page, reload and page-building slots where they are still empty, then has
 * the wizard and the job actions bind themselves; a second call leaves the three slots as they
 * are.
 */
#include "migration/install.h"

#include "migration/operations.h"
#include "migration/page.h"
#include "migration/view.h"
#include "migration/wizard.h"
#include "workspace_model/neighbours.h"

namespace orvo::migration {

void install() {
  // A stand-in put in a slot first (a test's) stays.
  auto& pieces = workspace_model::view_pieces();
  if (!pieces.migration_page) pieces.migration_page = view::render_page;
  auto& n = workspace_model::neighbours();
  if (!n.reload_migration_jobs) n.reload_migration_jobs = reload_jobs;
  if (!n.build_migration_page) n.build_migration_page = build_page;
  view::install_wizard();
  execution::install_operations();
}

}  // namespace orvo::migration
