/*
 * Takes the preview pane from a chosen entry to something it can draw. open_preview resets the
 * shared PreviewState under a new generation, then fills it from the cache or arms the placeholder
 * timer and starts a read, at once or after the follow delay. The answer comes back through the
 * weak handle to apply_preview_load, which sets kind, body and cache entry by the type of content.
 * follow_selection and activate_entry lead into this after checking for unsaved edits.
 */
#include "preview/open.h"

#include <QSvgRenderer>
#include <algorithm>
#include <utility>

#include "browser/browser.h"
#include "browser/navigation.h"
#include "preview/load/jobs.h"
#include "preview/load/markdown.h"
#include "preview/unsaved.h"
#include "preview/web.h"
#include "code_editor/code_editor.h"
#include "failure/text.h"
#include "framework/task.h"

namespace orvo::preview {

// shared_from_this needs a browser already owned by a shared_ptr, so no PaneWork can be built
// while the browser is still being constructed.
PaneWork::PaneWork(browser::Browser& browser)
    : Pane(browser),
      nav(browser),
      reload(browser),
      ns(browser.objects_namespace()),
      weak(ui::WeakHandle<browser::Browser>(browser.shared_from_this())) {}

}  // namespace orvo::preview

namespace orvo::preview::load {

namespace {

// The drawable form of a loaded image: the job decoded rasters; an SVG is
// drawn at any size by its renderer.
ShownImage shown_image(jobs::PreviewImage image) {
  ShownImage shown;
  shown.label = browser::shared_text(image.label);
  shown.width = image.width;
  shown.height = image.height;
  if (image.format == jobs::ImageFormat::SVG) {
    // QByteArray copies the bytes, so the renderer does not depend on `image`, which ends with
    // this call.
    const QByteArray bytes(reinterpret_cast<const char*>(image.bytes.data()), static_cast<qsizetype>(image.bytes.size()));
    shown.svg = std::make_shared<QSvgRenderer>(bytes);
    // Drawn at its own proportions: with no size the fit would fill the
    // pane and stretch it, and the information would have no size to show.
    shown.svg->setAspectRatioMode(Qt::KeepAspectRatio);
    // The SVG's own size replaces the job's only when both sides are above zero; otherwise the
    // job's width and height stand.
    if (const QSize size = shown.svg->defaultSize(); size.width() > 0 && size.height() > 0) {
      shown.width = static_cast<std::uint32_t>(size.width());
      shown.height = static_cast<std::uint32_t>(size.height());
    }
  } else {
    shown.picture = std::move(image.picture);
  }
  return shown;
}

// The callback works on the parts the weak handle gives it, not on `w`, whose references may be
// gone by the time the read ends.
void start_read(const PaneWork& w, Entry entry, std::uint64_t generation) {
  auto reply = jobs::load_preview(w.ns, std::move(entry));
  w.weak
      .await(reply.take_receiver(),
             [generation](const PaneWork& x, std::optional<Result<jobs::LoadedPreview>> answer) {
               // A newer open owns the pane now.
               if (x.preview.generation != generation) return;
               apply_preview_load(x, runtime::job_result(std::move(answer)));
             })
      .detach();
}

// No read follows a hit, so the loaded size, time, ETag and type must all be set here. `hit`
// refers into p.cache: nothing on this path may insert into the cache before its last use.
void show_cached(const PaneWork& w, const CachedPreview& hit) {
  PreviewState& p = w.preview;
  p.loading = false;
  p.show_loading = false;
  p.loaded_modified = hit.modified;
  p.loaded_size = hit.size;
  p.loaded_etag = hit.etag;
  p.loaded_content_type = hit.content_type;
  p.kind = hit.kind;
  // Office HTML and plain text share the text field; only the kind tells which view they need.
  if (hit.text && hit.kind == PreviewKind::Office) {
    p.loaded_text = *hit.text;
    open_webview(w, std::nullopt, html_page(p.loaded_text, w.theme));
  } else if (hit.text) {
    code_editor_for(w, *hit.text);
  } else if (hit.image) {
    p.body = *hit.image;
  }
  w.host.redraw();
}

}  // namespace

// The match is exact and the views returned point at literals, so they stay valid. "a.jsx" gives
// "javascript", "a.xml" gives "html", and an extension not in the table gives "text".
std::string_view editor_language(std::string_view name) {
  const std::string ext = extension_of(name);
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"c", "c"},          {"h", "c"},          {"cpp", "cpp"},       {"hpp", "cpp"},     {"rs", "rust"},
      {"js", "javascript"}, {"jsx", "javascript"}, {"ts", "typescript"}, {"tsx", "tsx"},     {"py", "python"},
      {"go", "go"},        {"sh", "bash"},      {"md", "markdown"},   {"markdown", "markdown"},
      {"json", "json"},    {"yml", "yaml"},     {"yaml", "yaml"},     {"toml", "toml"},   {"htm", "html"},
      {"html", "html"},    {"xml", "html"},     {"css", "css"},       {"scss", "css"},    {"java", "java"},
      {"sql", "sql"},
  };
  for (const auto& [e, language] : kTable) {
    if (ext == e) return language;
  }
  return "text";
}

void code_editor_for(Pane pane, std::string text) {
  PreviewState& p = pane.preview;
  const std::string_view name = p.entry ? std::string_view(p.entry->name) : kUntitled;
  // One copy stays here as the loaded text; the editor takes the other and may change it.
  p.loaded_text = text;
  p.body = body::Editor{};
  p.editor->set_language(editor_language(name));
  p.editor->reset_highlighting();
  p.editor->set_text(std::move(text));
  pane.host.redraw();
}

// Order is by insertion, not use: a hit does not move its entry. With A B C D held, inserting E
// drops A, while inserting a new B leaves A C D B.
void cache_insert(PreviewState& p, CachedPreview entry) {
  std::erase_if(p.cache, [&](const CachedPreview& c) { return c.path == entry.path; });
  p.cache.push_back(std::move(entry));
  while (p.cache.size() > kCachedPreviews) p.cache.pop_front();
}

namespace {

// The cache entry of the previewed entry's path at the version `meta` read;
// the caller adds the text or the image. `meta` has an ETag.
CachedPreview cache_entry(const PreviewState& p, const objects::Properties& meta) {
  CachedPreview c;
  c.path = p.entry ? p.entry->path : std::string();
  c.etag = *meta.etag;
  c.modified = meta.modified;
  c.content_type = meta.content_type;
  c.size = meta.size;
  // Taken from the state, so callers set p.kind before they build an entry.
  c.kind = p.kind;
  return c;
}

}  // namespace

void remember_text(PreviewState& p, std::string text, const objects::Properties& meta) {
  // The lookup in open_preview compares ETags, so a text without one could never be found again.
  if (!meta.etag) return;
  CachedPreview c = cache_entry(p, meta);
  c.text = std::move(text);
  cache_insert(p, std::move(c));
}

void open_preview(const PaneWork& w, Entry entry, bool debounce) {
  PreviewState& p = w.preview;
  const std::uint64_t generation = ++p.generation;
  // A first guess from name and size; the cache hit or the read's answer replaces it.
  p.kind = kind_for(entry.name, entry.size);
  p.entry = entry;
  p.editing = false;
  p.show_source = false;
  p.allow_scripts = false;
  p.save_as_open = false;
  p.conflict = false;
  p.error = nullptr;
  p.zoom = 1.0f;
  remove_webview(p);
  p.webview_url.reset();
  p.webview_html.reset();
  p.links.clear();
  // The listing's values fill the card and the footer until the read brings its own.
  p.loaded_size = entry.size;
  p.loaded_modified = entry.modified;
  p.loaded_content_type.reset();
  p.loaded_etag = entry.etag;
  // PreviewPanel::apply_focus sees the new number and takes the keyboard focus once for this open.
  ++p.focus_serial;
  // Older timers and waits belong to an earlier generation: drop them.
  p.loading_timer.reset();
  p.debounce_timer.reset();

  if (entry.etag) {
    // A changed ETag is a miss; the outdated copy stays until the new read replaces it by path.
    const auto hit = std::find_if(p.cache.begin(), p.cache.end(), [&](const CachedPreview& c) {
      return c.path == entry.path && c.etag == *entry.etag;
    });
    if (hit != p.cache.end()) {
      show_cached(w, *hit);
      return;
    }
  }

  // Until the timer fires the panel shows the file card, so a read that ends after 100 ms never
  // flashes the reading message.
  p.loading = true;
  p.show_loading = false;
  p.body = body::Empty{};
  w.host.redraw();
  p.loading_timer = ui::timers().start(kLoadingDelay, [weak = w.weak, generation] {
    weak.update([&](const PaneWork& x) {
      if (x.preview.generation != generation || !x.preview.loading) return;
      x.preview.show_loading = true;
      x.host.redraw();
    });
    return false;
  });
  if (!debounce) {
    start_read(w, std::move(entry), generation);
    return;
  }
  // The callback moves its entry on into the read, so it is good for one firing.
  p.debounce_timer = ui::timers().start(kFollowDelay, [weak = w.weak, generation, entry = std::move(entry)]() mutable {
    weak.update([&](const PaneWork& x) {
      // Overtaken while waiting: this read never starts.
      if (x.preview.generation != generation) return;
      start_read(x, std::move(entry), generation);
    });
    return false;
  });
}

void apply_preview_load(const PaneWork& w, Result<jobs::LoadedPreview> result) {
  PreviewState& p = w.preview;
  p.loading = false;
  p.show_loading = false;
  p.loading_timer.reset();
  if (!result) {
    // The panel looks at the error before the body, so this text is what shows until the next open
    // clears it.
    p.error = browser::shared_text(failure::shown(result.error()));
    p.body = body::Unavailable{};
    w.host.redraw();
    return;
  }
  const objects::Properties& meta = result->meta;
  // The object may have changed since it was listed; what is shown and cached must describe the
  // version actually read.
  p.loaded_etag = meta.etag;
  p.loaded_content_type = meta.content_type;
  p.loaded_size = meta.size;
  p.loaded_modified = meta.modified;
  std::visit(
      [&](auto& content) {
        using C = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<C, jobs::PreviewText>) {
          p.kind = p.kind == PreviewKind::Markdown ? PreviewKind::Markdown : PreviewKind::Code;
          // Must come before the next line, which moves the text away.
          remember_text(p, content.text, meta);
          code_editor_for(w, std::move(content.text));
        } else if constexpr (std::is_same_v<C, jobs::PreviewMarkdown>) {
          p.kind = PreviewKind::Markdown;
          // Kept in the state because the header's 预览 control renders the page again from the text
          // and these links.
          p.links = std::move(content.links);
          p.loaded_text = std::move(content.text);
          open_webview(w, std::nullopt, markdown_to_html(p.loaded_text, p.links, w.theme));
        } else if constexpr (std::is_same_v<C, jobs::PreviewImage>) {
          p.kind = PreviewKind::Image;
          ShownImage shown = shown_image(std::move(content));
          if (meta.etag) {
            CachedPreview c = cache_entry(p, meta);
            c.image = shown;
            cache_insert(p, std::move(c));
          }
          p.body = std::move(shown);
        } else if constexpr (std::is_same_v<C, jobs::PreviewWeb>) {
          p.kind = PreviewKind::Web;
          open_webview(w, std::move(content.address), std::nullopt);
        } else if constexpr (std::is_same_v<C, jobs::PreviewOffice>) {
          p.kind = PreviewKind::Office;
          p.loaded_text = content.html;
          // The cache holds the HTML without its page, so a later hit builds the page with the
          // theme then in use.
          remember_text(p, content.html, meta);
          open_webview(w, std::nullopt, html_page(p.loaded_text, w.theme));
        } else {
          p.kind = PreviewKind::None;
          p.body = body::Unavailable{};
        }
      },
      result->content);
  w.host.redraw();
}

void close_preview(const PaneWork& w) {
  PreviewState& p = w.preview;
  if (has_unsaved_edits(p)) {
    // No entry goes along, as nothing is to be opened next; the pane is still open when this
    // returns.
    confirm_save(w, std::nullopt, w.layout.window.data());
    return;
  }
  w.layout.inspector_open = false;
  remove_webview(p);
  p.share_menu_open = false;
  w.layout.focus = browser::FocusTarget::List;
  w.host.redraw();
}

}  // namespace orvo::preview::load

namespace orvo::preview {

void follow_selection(const PaneWork& w) {
  PreviewState& p = w.preview;
  const browser::SelectionModel& selection = w.nav.selection;
  // While the save prompt is open the revision is not marked as seen, so the selection is looked
  // at again afterwards.
  if (!w.layout.inspector_open || p.save_prompt_open || selection.revision == p.shown_revision) return;
  std::optional<Entry> selected = single_selected_file(selection);
  // Marked before the prompt or the open, so the redraw they cause does not handle the same
  // selection twice.
  p.shown_revision = selection.revision;
  if (!selected || (p.entry && selected->path == p.entry->path)) return;
  if (load::has_unsaved_edits(p)) {
    load::confirm_save(w, std::move(selected), w.layout.window.data());
    return;
  }
  load::open_preview(w, std::move(*selected), true);
}

void activate_entry(const PaneWork& w, const Entry& entry) {
  if (entry.is_dir) {
    navigate_to(w.nav, entry.path, true);
    return;
  }
  w.layout.inspector_open = true;
  PreviewState& p = w.preview;
  if (preview::load::has_unsaved_edits(p) && p.entry) {
    if (p.entry->path != entry.path) {
      preview::load::confirm_save(w, entry, w.layout.window.data());
      return;
    }
    // The very file being edited: reading it again would replace the edits.
    p.shown_revision = w.nav.selection.revision;
    w.host.redraw();
    return;
  }
  // Without this the next render's follow_selection could open a different selected file over the
  // one just activated.
  p.shown_revision = w.nav.selection.revision;
  preview::load::open_preview(w, entry, false);
}

}  // namespace orvo::preview
