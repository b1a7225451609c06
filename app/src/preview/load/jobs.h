#pragma once
// The preview panel's background jobs: loading an object's content by its
// kind, and saving edited text back with the index kept in step. Both run
// detached on the core runtime; their CPU work goes to the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QImage>

#include "preview/load/markdown.h"
#include "runtime/run_on_core.h"
#include "objects/namespace.h"
#include "objects/read.h"
#include "entry/entry.h"

namespace orvo::jobs {

inline constexpr std::chrono::seconds kPresignValidity{604800};
inline constexpr std::size_t kMarkdownLinks = 32;

// In the order of the UI framework's format codes 0 to 6.
enum class ImageFormat : std::uint8_t { PNG, JPEG, WebP, GIF, SVG, BMP, TIFF };

struct PreviewImage {
  std::vector<std::uint8_t> bytes;  // the object's own, or a PNG made here
  std::string label;
  std::uint32_t width = 0;  // from the header; 0 when it was not read
  std::uint32_t height = 0;
  ImageFormat format = ImageFormat::PNG;
  QImage picture;  // decoded here; null for svg, which the panel draws
};

struct PreviewText {
  std::string text;
};
struct PreviewMarkdown {
  std::string text;
  preview::load::Links links;  // at most 32, document order
};
struct PreviewWeb {
  std::string address;
};
struct PreviewOffice {
  std::string html;
};
struct PreviewUnsupported {};

using PreviewContent =
    std::variant<PreviewText, PreviewMarkdown, PreviewImage, PreviewWeb, PreviewOffice, PreviewUnsupported>;

struct LoadedPreview {
  objects::Properties meta;
  PreviewContent content;
};

// Only storage failures are errors; content that cannot be shown is
// PreviewUnsupported.
runtime::JobReply<LoadedPreview> load_preview(objects::Namespace ns, Entry entry);

struct SaveRequest {
  std::string path;
  std::string content;
  std::optional<std::string> expected_etag;  // without quotes
  std::optional<std::string> content_type;
  bool create_new = false;  // save-as: the name must be free
  bool skip_check = false;  // overwrite without comparing ETags
};

struct SavedPreview {
  objects::Properties meta;  // read back after the write
};
struct SaveConflict {};
using SaveOutcome = std::variant<SavedPreview, SaveConflict>;

inline constexpr const char* kNameTaken = "已存在同名对象";

// Failures, "已存在同名对象" among them, are the job's error. After a
// failure reading the object back or recording it, the content is written.
// The handle's database, when it has one, gets the saved object.
runtime::JobReply<SaveOutcome> save_preview(objects::Namespace ns, SaveRequest request);

}  // namespace orvo::jobs
