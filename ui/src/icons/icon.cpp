/*
 * Turns symbol names and icon identifiers into asset paths. A symbol name goes through symbol_icon
 * to an Icon, whose numeric value picks a file name from kFileNames, and icon_path adds the folder
 * and extension used by the embedded asset table. Both lookup tables are compile-time constants,
 * so the functions share no changing state and need no call order.
 */
#include "icons/icon.h"

#include <array>
#include <utility>

namespace orvo::components {

namespace {

// Indexed by the enum's numeric value, so the order must match Icon exactly: Refresh is 40 and
// RotateCw is 61, and both slots hold "rotate-cw". An enumerator inserted in the middle without a
// name at the same position shifts the later icons to wrong pictures. A surplus name fails to
// compile, but a short list does not: the remaining slots become empty views and icon_path would
// give "icons/.svg".
constexpr std::array<std::string_view, kIconCount> kFileNames = {
    "app-window", "archive", "arrow-up", "arrow-up-down", "bell", "bell-dot", "broadcast", "broadcast-off",
    "bug", "chevron-down", "chevron-left", "chevron-right", "chevron-up", "check", "circle-x", "code",
    "circle-user", "columns-2", "cpu", "ellipsis", "folder", "git-branch", "globe", "grid-2x2",
    "house", "eye", "keyboard", "layout-split-2x2", "lightbulb", "maximize", "network", "palette",
    "panel-bottom", "panel-left", "panel-right", "pin", "pin-off", "plus", "puzzle", "restore",
    "rotate-cw", "rows-2", "search", "settings", "terminal", "terminal-stack", "trash", "x",
    "book-text", "list-checks", "circle-dashed", "layout-dashboard", "database", "circle-dollar-sign",
    "square-arrow-out-up-right", "list-filter", "gauge", "history", "info", "log-out", "square-play",
    "rotate-cw", "sliders-horizontal", "sparkles", "timer", "radio-tower", "circle-arrow-down",
    "circle-arrow-up", "chevrons-up-down", "circle", "circle-alert", "circle-check", "clock", "file",
    "git-merge", "git-pull-request", "mic", "octagon-x", "copy", "pause", "pencil", "play", "text-quote",
    "square", "triangle-alert", "image", "film", "music", "file-text",
    "arrow-left-right", "hard-drive",
};

// Searched from top to bottom, so the rows need no sorting, but a repeated symbol would give only
// its first row. Several symbols may share one icon, as "pencil" and "pencil.circle" do. Write
// names without a trailing ".fill", because symbol_icon removes that from the query before it
// compares.
constexpr std::pair<std::string_view, Icon> kSymbols[] = {
    {"antenna.radiowaves.left.and.right", Icon::RadioTower},
    {"antenna.radiowaves.left.and.right.slash", Icon::BroadcastOff},
    {"archivebox", Icon::Archive},
    {"arrow.clockwise", Icon::RotateCw},
    {"arrow.down.circle", Icon::CircleArrowDown},
    {"arrow.down.right.and.arrow.up.left", Icon::Restore},
    {"arrow.left.arrow.right", Icon::ArrowLeftRight},
    {"arrow.triangle.branch", Icon::GitBranch},
    {"arrow.triangle.merge", Icon::GitMerge},
    {"arrow.triangle.pull", Icon::GitPullRequest},
    {"arrow.up", Icon::ArrowUp},
    {"arrow.up.arrow.down", Icon::ArrowUpDown},
    {"arrow.up.circle", Icon::CircleArrowUp},
    {"arrow.up.forward.app", Icon::SquareArrowOutUpRight},
    {"arrow.up.left.and.arrow.down.right", Icon::Maximize},
    {"arrow.up.right.square", Icon::SquareArrowOutUpRight},
    {"bell", Icon::Bell},
    {"checklist", Icon::ListChecks},
    {"checkmark", Icon::Check},
    {"checkmark.circle", Icon::CircleCheck},
    {"chevron.down", Icon::ChevronDown},
    {"chevron.left", Icon::ChevronLeft},
    {"chevron.right", Icon::ChevronRight},
    {"chevron.up", Icon::ChevronUp},
    {"chevron.up.chevron.down", Icon::ChevronsUpDown},
    {"circle", Icon::Circle},
    {"circle.dashed", Icon::CircleDashed},
    {"clock", Icon::Clock},
    {"clock.arrow.circlepath", Icon::History},
    {"cpu", Icon::Cpu},
    {"cylinder.split.1x2", Icon::Database},
    {"doc", Icon::File},
    {"doc.text", Icon::File},
    {"dollarsign.circle", Icon::CircleDollarSign},
    {"dot.radiowaves.left.and.right", Icon::Broadcast},
    {"ellipsis", Icon::Ellipsis},
    {"exclamationmark.circle", Icon::CircleAlert},
    {"exclamationmark.triangle", Icon::TriangleAlert},
    {"externaldrive", Icon::HardDrive},
    {"eye", Icon::Eye},
    {"folder", Icon::Folder},
    {"gauge.with.dots.needle.33percent", Icon::Gauge},
    {"gearshape", Icon::Settings},
    {"globe", Icon::Globe},
    {"house", Icon::House},
    {"info.circle", Icon::Info},
    {"keyboard", Icon::Keyboard},
    {"ladybug", Icon::Bug},
    {"lightbulb", Icon::Lightbulb},
    {"line.3.horizontal.decrease", Icon::ListFilter},
    {"macwindow.badge.plus", Icon::AppWindow},
    {"magnifyingglass", Icon::Search},
    {"mic", Icon::Mic},
    {"network", Icon::Network},
    {"paintpalette", Icon::Palette},
    {"pause", Icon::Pause},
    {"pencil", Icon::Pencil},
    {"photo", Icon::Image},
    {"pencil.circle", Icon::Pencil},
    {"person.crop.circle", Icon::CircleUser},
    {"pin", Icon::Pin},
    {"pin.slash", Icon::PinOff},
    {"play", Icon::Play},
    {"play.rectangle", Icon::SquarePlay},
    {"play.rectangle.on.rectangle", Icon::SquarePlay},
    {"plus", Icon::Plus},
    {"puzzlepiece.extension", Icon::Puzzle},
    {"rectangle.3.group", Icon::LayoutDashboard},
    {"rectangle.bottomhalf.inset.filled", Icon::PanelBottom},
    {"rectangle.on.rectangle", Icon::Copy},
    {"rectangle.portrait.and.arrow.right", Icon::LogOut},
    {"rectangle.righthalf.inset.filled", Icon::PanelRight},
    {"sidebar.left", Icon::PanelLeft},
    {"slider.horizontal.3", Icon::SlidersHorizontal},
    {"sparkles", Icon::Sparkles},
    {"square.grid.2x2", Icon::Grid2x2},
    {"square.split.1x2", Icon::Rows2},
    {"square.split.2x1", Icon::Columns2},
    {"stop", Icon::Square},
    {"terminal", Icon::Terminal},
    {"text.book.closed", Icon::BookText},
    {"text.quote", Icon::TextQuote},
    {"timer", Icon::Timer},
    {"tower.broadcast", Icon::RadioTower},
    {"trash", Icon::Trash},
    {"xmark", Icon::X},
    {"xmark.circle", Icon::CircleX},
    {"xmark.octagon", Icon::OctagonX},
};

}  // namespace

// The value must be a declared enumerator, since the index is not checked. The returned view
// points at a string literal and stays valid for the whole run.
std::string_view icon_file_name(Icon icon) { return kFileNames[static_cast<std::size_t>(icon)]; }

// Refresh and RotateCw both give "icons/rotate-cw.svg", so they also share cached pixmaps, which
// are keyed by path. Latin-1 decoding is enough because the file names are plain ASCII.
QString icon_path(Icon icon) {
  const auto name = icon_file_name(icon);
  return QStringLiteral("icons/") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) +
         QStringLiteral(".svg");
}

std::optional<Icon> symbol_icon(std::string_view name) {
  constexpr std::string_view kFill = ".fill";
  // "checkmark.circle.fill" becomes "checkmark.circle" and gives CircleCheck. The suffix is
  // removed once and only at the very end, so "rectangle.bottomhalf.inset.filled" stays whole and
  // matches its own row. A bare ".fill" shrinks to an empty name, which no row has.
  if (name.size() > 4 && name.ends_with(kFill)) name.remove_suffix(kFill.size());
  for (const auto& [symbol, icon] : kSymbols)
    if (symbol == name) return icon;
  return std::nullopt;
}

}  // namespace orvo::components
