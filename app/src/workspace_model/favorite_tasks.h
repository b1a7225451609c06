#pragma once
// The sidebar's favourites list kept in step with favorites.json. The file
// work runs on the core runtime; the result comes back through the weak
// handle, and a workspace gone by then drops it.

#include "favorites/favorites.h"
#include "framework/entity.h"
#include "workspace_model/workspace.h"

namespace orvo::workspace_model {

// Re-reads every favourite of the file (after a browser changed it).
void reload_favorites_task(ui::WeakHandle<Workspace> workspace);
// The sidebar's remove button.
void remove_favorite_task(ui::WeakHandle<Workspace> workspace, favorites::Favorite favorite);

}  // namespace orvo::workspace_model
