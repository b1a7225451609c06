/*
 * Maps a file name to an icon kind by looking up its last extension in a table that is sorted
 * while compiling. kind_for() first settles folders and names without a usable extension, then
 * lower-cases the extension into a small stack buffer and runs a binary search, so a lookup
 * allocates nothing. The search relies on the table's order, and the buffer on no listed extension
 * being longer than kLongest.
 */
#include "file_icon/kind.h"

#include <algorithm>
#include <array>

namespace orvo::file_icon {

namespace {

struct Extension {
  std::string_view text;
  IconKind kind;
};

constexpr auto kExtensions = [] {
  using enum IconKind;
  // The size has to match the entries: one too many doesn't compile, and a shortfall would leave
  // entries with empty text.
  std::array<Extension, 98> t{{
      {"jpg", Image},   {"png", Image},    {"gif", Image},     {"bmp", Image},     {"tif", Image},
      {"svg", Image},   {"ico", Image},    {"psd", Image},     {"raw", Image},     {"dng", Image},
      {"jpeg", Image},  {"webp", Image},   {"tiff", Image},    {"heic", Image},    {"heif", Image},
      {"avif", Image},

      {"gz", Archive},  {"xz", Archive},   {"7z", Archive},    {"zip", Archive},   {"tar", Archive},
      {"tgz", Archive}, {"bz2", Archive},  {"rar", Archive},   {"zst", Archive},   {"lz4", Archive},
      {"iso", Archive}, {"dmg", Archive},  {"jar", Archive},

      {"md", Document},   {"pdf", Document},  {"doc", Document},  {"txt", Document},   {"rtf", Document},
      {"odt", Document},  {"xls", Document},  {"csv", Document},  {"ppt", Document},   {"key", Document},
      {"log", Document},  {"tex", Document},  {"docx", Document}, {"xlsx", Document},  {"pptx", Document},
      {"epub", Document}, {"pages", Document}, {"numbers", Document},

      {"mp4", Video},   {"mov", Video},    {"mkv", Video},     {"avi", Video},     {"m4v", Video},
      {"flv", Video},   {"wmv", Video},    {"mpg", Video},     {"3gp", Video},     {"webm", Video},
      {"mpeg", Video},

      {"mp3", Audio},   {"wav", Audio},    {"aac", Audio},     {"m4a", Audio},     {"ogg", Audio},
      {"wma", Audio},   {"mid", Audio},    {"flac", Audio},    {"opus", Audio},    {"aiff", Audio},

      {"c", Code},      {"h", Code},       {"rs", Code},       {"js", Code},       {"ts", Code},
      {"py", Code},     {"go", Code},      {"cs", Code},       {"kt", Code},       {"rb", Code},
      {"sh", Code},     {"tsx", Code},     {"jsx", Code},      {"cpp", Code},      {"hpp", Code},
      {"php", Code},    {"yml", Code},     {"xml", Code},      {"css", Code},      {"sql", Code},
      {"lua", Code},    {"vue", Code},     {"java", Code},     {"json", Code},     {"yaml", Code},
      {"toml", Code},   {"html", Code},    {"scss", Code},     {"dart", Code},     {"swift", Code},
  }};
  std::ranges::sort(t, {}, &Extension::text);
  return t;
}();

// Sorting puts equal extensions side by side, so one listed twice stops the build here.
static_assert(std::ranges::adjacent_find(kExtensions, {}, &Extension::text) == kExtensions.end());

// Raise this with any longer extension added to the table, or kind_for() will never find it.
constexpr std::size_t kLongest = 7;  // "numbers"

}  // namespace

IconKind kind_for(std::string_view name, bool is_dir) {
  if (is_dir) return IconKind::Folder;
  const auto dot = name.rfind('.');
  // "a.tar.gz" goes on with "gz"; ".profile", "notes." and "README" stop here.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return IconKind::File;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() > kLongest) return IconKind::File;
  std::array<char, kLongest> lower{};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower.data(), ext.size());
  // This gives the first entry not below the key, which may be another extension: "jpe" lands on
  // "jpeg", so the text is compared before the kind is used.
  const auto it = std::ranges::lower_bound(kExtensions, key, {}, &Extension::text);
  return it != kExtensions.end() && it->text == key ? it->kind : IconKind::File;
}

}  // namespace orvo::file_icon
