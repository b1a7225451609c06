#pragma once
// The preview kind of a file: how it is loaded and shown, and the size
// beyond which it is not previewed.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::preview_model {

// The codes are kept by the preview state and its cache.
enum class PreviewKind : std::uint8_t { Image = 0, Web = 1, Markdown = 2, Code = 3, Text = 4, Office = 5, None = 6 };

inline constexpr std::uint64_t kTextLimit = 10485760;    // markdown, code, text
inline constexpr std::uint64_t kOfficeLimit = 33554432;  // docx, docm, pptx, pptm
inline constexpr std::uint64_t kImageLimit = 67108864;   // checked by the loader only

// The extension after the last "." with A-Z lower-cased; empty when there
// is no "." or it ends the name.
std::string extension_of(std::string_view name);

// `name` is the entry's last path segment; `size` its size in bytes.
PreviewKind kind_for(std::string_view name, std::uint64_t size);

}  // namespace orvo::preview_model
