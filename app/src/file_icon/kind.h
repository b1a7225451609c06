#pragma once
// The kind of a listing entry for its file-type icon, computed once per row
// from the entry's name.

#include <cstdint>
#include <string_view>

namespace orvo::file_icon {

enum class IconKind : std::uint8_t {
  Folder = 0,
  Image = 1,
  Archive = 2,
  Document = 3,  // documents, text and spreadsheets
  Video = 4,
  Audio = 5,
  Code = 6,  // source code and structured data
  File = 7,  // anything else
};

// `name` is one path segment, UTF-8. Only the last extension counts, compared
// after lower-casing A to Z; a name without one, or whose only dot is its
// first or last byte, is a `File`.
IconKind kind_for(std::string_view name, bool is_dir);

}  // namespace orvo::file_icon
