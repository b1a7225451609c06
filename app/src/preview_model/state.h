#pragma once
// The preview pane's record: what one browser's pane shows, how it got
// there and what it may show again without reading storage. It sits below
// the browser, which holds it in its field `preview`; the pane (app/src/
// preview, above the browser) creates its code editor and save-as box and
// reads and writes the rest, on the UI thread only. Background work (loads, saves, timers, web-view messages)
// reaches it through a weak handle of the browser and changes it only while
// `generation` still equals the value the work was started under.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QImage>

#include "entry/entry.h"
#include "preview_model/kind.h"
#include "preview_model/links.h"
#include "framework/timers.h"
#include "webview/webview.h"

class QSvgRenderer;

namespace orvo::code_editor {
class CodeEditor;
}
namespace orvo::text_input {
class TextInput;
}

namespace orvo::preview_model {

using SharedText = std::shared_ptr<const std::string>;

// Nothing beyond this many recent previews is kept.
inline constexpr std::size_t kCachedPreviews = 4;
// The pane's width when none is stored, and its floor (fixed pixels).
inline constexpr float kDefaultPaneWidth = 360;
inline constexpr float kMinPaneWidth = 280;

// A decoded image ready to draw: a raster picture, or an SVG drawn at any
// size by its renderer. Copies share the pixels.
struct ShownImage {
  SharedText label;  // "PNG", "JPEG", "WebP", "GIF", "SVG", "BMP" or "TIFF"
  QImage picture;    // null for SVG
  std::shared_ptr<QSvgRenderer> svg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the panel's body shows.
namespace body {
struct Empty {};        // nothing yet; a load has started
struct Editor {};       // the code editor with loaded_text
struct WebView {};      // the web view of webview_url / webview_html
struct Unavailable {};  // no preview: unsupported, failed, or no web view
}  // namespace body
using PreviewBody = std::variant<body::Empty, body::Editor, ShownImage, body::WebView, body::Unavailable>;

inline const ShownImage* body_image(const PreviewBody& b) { return std::get_if<ShownImage>(&b); }

// One recent preview, found again by (path, etag). It holds a text (the
// editor's or an office page body) or an image, never both.
struct CachedPreview {
  std::string path;
  std::string etag;
  std::optional<std::int64_t> modified;
  std::optional<std::string> content_type;
  std::uint64_t size = 0;
  PreviewKind kind = PreviewKind::None;
  std::optional<std::string> text;
  std::optional<ShownImage> image;
};

// The action that waits for the unsaved-changes prompt: absent, nothing
// waits; present without an entry, the pane closes; with one, it is shown.
using PendingOpen = std::optional<std::optional<Entry>>;

struct PreviewState {
  std::optional<Entry> entry;  // kept when the pane closes
  PreviewKind kind = PreviewKind::None;
  std::uint64_t generation = 0;  // raised by every open
  // The selection's revision the pane last followed.
  std::uint64_t shown_revision = 0;
  bool loading = false;
  bool show_loading = false;  // the load has run for 150 ms
  // The 150 ms placeholder timer and the 200 ms wait of a load that follows
  // the selection; a newer open replaces both.
  ui::TimerHandle loading_timer;
  ui::TimerHandle debounce_timer;
  SharedText error;           // the message line; null when none
  PreviewBody body;
  std::string loaded_text;
  Links links;  // the markdown page's relative links, presigned

  std::shared_ptr<code_editor::CodeEditor> editor;
  bool editing = false;
  // The editor holds the keyboard focus (its Focus and Blur events).
  bool editor_focused = false;

  std::optional<std::uint64_t> webview;
  webview::EventReceiver webview_events;  // the live view's messages
  std::optional<std::string> webview_url;
  std::optional<std::string> webview_html;
  bool allow_scripts = false;

  bool show_source = false;
  bool show_info = false;
  float zoom = 1.0f;
  // Raised whenever the panel should take the keyboard focus (every open,
  // 编辑); the panel moves the focus when it sees a new value.
  std::uint64_t focus_serial = 0;

  // The version shown.
  std::optional<std::int64_t> loaded_modified;
  std::uint64_t loaded_size = 0;
  std::optional<std::string> loaded_etag;
  std::optional<std::string> loaded_content_type;

  std::deque<CachedPreview> cache;  // oldest first, at most kCachedPreviews

  // Sharing and saving.
  bool share_menu_open = false;
  bool save_as_open = false;
  bool conflict = false;
  bool save_prompt_open = false;
  PendingOpen pending_open;
  std::shared_ptr<text_input::TextInput> save_as_input;
  // Raised by 另存为…: the save-as box takes the keyboard focus.
  std::uint64_t save_as_focus_serial = 0;

  // The pane's width and its divider.
  float width = kDefaultPaneWidth;  // fixed pixels, clamped on every draw
  bool width_drag = false;
  float drag_origin_x = 0;
  float drag_origin_width = 0;
  // The panel body's last measured size; (0, 0) before the first.
  std::shared_ptr<std::pair<float, float>> body_size = std::make_shared<std::pair<float, float>>(0.0f, 0.0f);
  std::filesystem::path width_file;
};

// `editing` is set and the editor's text differs from loaded_text, byte for
// byte.
bool has_unsaved_edits(const PreviewState& preview);

// min(M, max(280, w)) with M = max(280, 0.7 × view width); min(M, 360)
// for an infinite or NaN w.
float clamp_width(float width, float view_width);

}  // namespace orvo::preview_model
