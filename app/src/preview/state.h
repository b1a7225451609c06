#pragma once
// The pane's record, held by the browser below it (preview_model/state.h),
// under the names the pane's code uses.

#include "preview/host.h"
#include "preview_model/state.h"

namespace orvo::preview {

namespace body = preview_model::body;
using preview_model::body_image;
using preview_model::CachedPreview;
using preview_model::clamp_width;
using preview_model::kCachedPreviews;
using preview_model::kDefaultPaneWidth;
using preview_model::kMinPaneWidth;
using preview_model::PendingOpen;
using preview_model::PreviewBody;
using preview_model::PreviewKind;
using preview_model::PreviewState;
using preview_model::ShownImage;

}  // namespace orvo::preview

namespace orvo::preview::load {

using preview_model::extension_of;
using preview_model::has_unsaved_edits;
using preview_model::kImageLimit;
using preview_model::kind_for;
using preview_model::kOfficeLimit;
using preview_model::kTextLimit;
using preview_model::PreviewKind;

}  // namespace orvo::preview::load
