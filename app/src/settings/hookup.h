#pragma once
// The page "接入": for the selected workspace, the two texts that register
// the tool server with a coding agent (a shell command for Claude Code, a
// configuration block for Codex), each with a copy button, and a note when
// the tool server was not found beside the program. Nothing here starts or
// checks the tool server.
//
// The builders are pure. Both texts must give back exactly the program path
// and the workspace name, whatever their bytes: the command is pasted into
// a shell, so its values are quoted for one; the block is read as TOML, so
// its values are written as full TOML strings.

#include <array>
#include <string>
#include <string_view>

class QWidget;

namespace orvo::settings {

class SettingsView;

namespace host {

// `value` as one POSIX shell word: bare when it is not empty and holds only
// ASCII letters, digits, "@%+=:,./-_" and non-ASCII characters that are not
// White_Space; else in single quotes, each "'" written '\''.
std::string shell_word(std::string_view value);
// `value` as the inside of a TOML basic string: backslash, quote, \b \t \n
// \f \r, other controls as \uXXXX; bytes that are not UTF-8 become U+FFFD,
// as no TOML string can hold them.
std::string toml_basic(std::string_view value);

std::string claude_command(std::string_view program, std::string_view name);
// Ends with a line feed.
std::string codex_block(std::string_view program, std::string_view name);

struct HookupEntry {
  std::string_view key;    // "claude", "codex": the copy buttons' "copy-{}"
  std::string_view title;  // "Claude Code", "Codex"
  std::string text;
};
// In page order, for `name` as the form holds it (trimmed here).
std::array<HookupEntry, 2> hookup_entries(std::string_view program, std::string_view name);

inline constexpr std::string_view kNoWorkspace = "先选择一个工作区";
inline constexpr std::string_view kAgentMissing = "未找到 orvo-agent";

// One block: the title and "复制" above the text.
QWidget* hookup_block(SettingsView& view, const HookupEntry& entry);
// The page; it follows the view and is laid out again only when what it
// shows changed.
QWidget* render_hookup_page(SettingsView& view);

}  // namespace host
}  // namespace orvo::settings
