#pragma once
// The markdown page: the relative image references a file names (for the
// load to presign), its HTML with the presigned addresses put in, and the
// themed page around any HTML body.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview_model/links.h"
#include "theme/theme.h"

namespace orvo::preview {

struct ImageRef {
  std::string reference;  // the destination as CommonMark reads it
  std::string key;        // the object key it names
  friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

// `base` is the folder prefix of the markdown file's key ("" at the top).
std::vector<ImageRef> markdown_blocks(std::string_view text, std::string_view base);

}  // namespace orvo::preview

namespace orvo::preview::load {

using preview_model::Links;

std::string html_page(std::string_view body, const theme::Theme& theme);
std::string markdown_to_html(std::string_view text, const Links& links, const theme::Theme& theme);

}  // namespace orvo::preview::load
