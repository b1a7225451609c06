/*
 * Picks a preview kind from a file's name and size alone, without reading its content. The name is
 * reduced to its lower-cased extension, which is looked up in a table of word lists. The kind
 * found there gives way to None when a text or office file is too large.
 */
#include "preview_model/kind.h"

#include <array>

namespace orvo::preview_model {
namespace {

struct Row {
  PreviewKind kind;
  std::string_view exts;  // space-separated
};

constexpr std::array<Row, 6> kTable{{
    {PreviewKind::Image, "png jpg jpeg gif bmp ico svg tif tiff webp avif heic heif"},
    {PreviewKind::Web, "pdf mp4 mov mkv m4v webm mp3 wav aac m4a ogg flac opus htm html"},
    {PreviewKind::Markdown, "md markdown"},
    {PreviewKind::Code,
     "c h rs js ts py go cs kt rb sh txt log yml csv xml tsx jsx cpp hpp php css sql lua vue ini cfg env tex "
     "json yaml toml java scss dart conf swift gitignore"},
    {PreviewKind::Office, "docx docm pptx pptm"},
    {PreviewKind::None, "gz xz 7z so zip tar tgz bz2 rar zst dmg iso exe dll bin doc ppt wasm pdfx dylib"},
}};

// Compares whole words, so "htm" does not match inside "html". The last word has no space after it
// and ends the loop.
bool listed(std::string_view list, std::string_view ext) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == ext) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", ".gitignore" gives "gitignore", and "notes." gives nothing.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

PreviewKind kind_for(std::string_view name, std::uint64_t size) {
  const std::string ext = extension_of(name);
  // Stays Text for a name without an extension or with an unlisted one.
  PreviewKind kind = PreviewKind::Text;
  if (!ext.empty()) {
    for (const auto& row : kTable) {
      if (listed(row.exts, ext)) {
        kind = row.kind;
        break;
      }
    }
  }
  switch (kind) {
    case PreviewKind::Markdown:
    case PreviewKind::Code:
    case PreviewKind::Text:
      // A file of exactly the limit keeps its kind.
      return size > kTextLimit ? PreviewKind::None : kind;
    case PreviewKind::Office:
      return size > kOfficeLimit ? PreviewKind::None : kind;
    default:
      return kind;
  }
}

}  // namespace orvo::preview_model
