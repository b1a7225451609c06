/*
 * Runs favourites file jobs on the core runtime and puts the list each returns into the workspace
 * on the UI side. Both tasks share apply_list and differ only in the job and the failure text.
 */
#include "workspace_model/favorite_tasks.h"

#include <optional>
#include <string>
#include <utility>

#include "framework/task.h"
#include "jobs/favorite_jobs.h"
#include "runtime/run_on_core.h"

namespace orvo::workspace_model {

namespace {

constexpr const char* kReloadFailed = "读取收藏失败：";
constexpr const char* kRemoveFailed = "移除收藏失败：";

// On failure the list stays as it was and the status says why.
template <class Make>
void apply_list(const ui::WeakHandle<Workspace>& workspace, Make make, const char* failed) {
  // With the workspace already gone, the job is not even started.
  auto strong = workspace.upgrade();
  if (!strong) return;
  auto reply = runtime::run_on_core(std::move(make));
  ui::await_reply(strong.get(), reply.take_receiver(),
                  [workspace, failed](Workspace&, std::optional<Result<favorites::FavoriteList>> outcome) {
                    // Goes through the weak handle again, as the workspace may have gone while the
                    // job ran.
                    workspace.update([&](Workspace& w) {
                      // An empty outcome means the job never answered and is reported as
                      // cancelled; otherwise the job's own error is shown.
                      if (outcome && *outcome) {
                        w.favorites = std::move(**outcome);
                      } else {
                        w.set_status(std::string(failed) +
                                     (outcome ? outcome->error().full() : std::string(runtime::kJobCancelled)));
                      }
                      w.notify();
                    });
                  })
      .detach();
}

}  // namespace

void reload_favorites_task(ui::WeakHandle<Workspace> workspace) {
  apply_list(workspace, [] { return jobs::load_favorites(); }, kReloadFailed);
}

void remove_favorite_task(ui::WeakHandle<Workspace> workspace, favorites::Favorite favorite) {
  // The favourite is moved into the job, which may outlive this call.
  apply_list(workspace, [favorite = std::move(favorite)] { return jobs::toggle_favorite_in_sidebar(favorite); },
             kRemoveFailed);
}

}  // namespace orvo::workspace_model
