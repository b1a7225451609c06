#pragma once

// The icon vocabulary of the program and the symbol names that map to it.

#include <cstdint>
#include <optional>
#include <string_view>

#include <QString>

namespace orvo::components {

enum class Icon : std::uint8_t {
  AppWindow, Archive, ArrowUp, ArrowUpDown, Bell, BellDot, Broadcast, BroadcastOff, Bug, ChevronDown,
  ChevronLeft, ChevronRight, ChevronUp, Check, CircleX, Code, CircleUser, Columns2, Cpu, Ellipsis,
  Folder, GitBranch, Globe, Grid2x2, House, Eye, Keyboard, LayoutSplit2x2, Lightbulb, Maximize,
  Network, Palette, PanelBottom, PanelLeft, PanelRight, Pin, PinOff, Plus, Puzzle, Restore,
  Refresh, Rows2, Search, Settings, Terminal, TerminalStack, Trash, X, BookText, ListChecks,
  CircleDashed, LayoutDashboard, Database, CircleDollarSign, SquareArrowOutUpRight, ListFilter, Gauge, History, Info, LogOut,
  SquarePlay, RotateCw, SlidersHorizontal, Sparkles, Timer, RadioTower, CircleArrowDown, CircleArrowUp, ChevronsUpDown, Circle,
  CircleAlert, CircleCheck, Clock, File, GitMerge, GitPullRequest, Mic, OctagonX, Copy, Pause,
  Pencil, Play, TextQuote, Square, TriangleAlert, Image, Film, Music, FileText,
  ArrowLeftRight, HardDrive,
};
inline constexpr int kIconCount = 91;

// The icon's file name ("rotate-cw" for both Refresh and RotateCw).
std::string_view icon_file_name(Icon icon);
// "icons/{file name}.svg".
QString icon_path(Icon icon);

// Drops one trailing ".fill" (names longer than four bytes), then matches the
// rest byte for byte; unknown names have no icon.
std::optional<Icon> symbol_icon(std::string_view name);

}  // namespace orvo::components
