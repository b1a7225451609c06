/*
 * Hands addresses and paths to other desktop programs without waiting for those programs to end.
 * open_url passes its text through accepted_url and gives only the trimmed result to xdg-open,
 * while reveal_path_now first asks the file manager over D-Bus and falls back to xdg-open on the
 * parent folder. Both xdg-open routes go through spawn_detached, so success there means that the
 * opener started, not that it showed anything.
 */
#include "platform/opener.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <thread>
#include <vector>

#include "text/text.h"

extern char** environ;

namespace orvo::platform {
namespace {

// Starts `argv[0]` found on PATH and reaps it when it ends, so no zombie is
// left; nobody waits for it. False when it could not be started.
bool spawn_detached(std::vector<std::string> args) {
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn call
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // The thread owns nothing but the pid, so it can outlive this call; a wait interrupted by a
  // signal is simply repeated.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

template <class T, void (*Free)(T*)>
struct GFree {
  void operator()(T* p) const { Free(p); }
};
void unref(gpointer p) { g_object_unref(p); }
using Bus = std::unique_ptr<GDBusConnection, GFree<void, unref>>;
using File = std::unique_ptr<GFile, GFree<void, unref>>;
using Chars = std::unique_ptr<char, GFree<void, g_free>>;
using Reply = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;
using Error = std::unique_ptr<GError, GFree<GError, g_error_free>>;

bool show_items(const std::filesystem::path& path) {
  GError* raw = nullptr;
  Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  Error bus_error(raw);
  if (!bus) return false;
  File file(g_file_new_for_path(path.c_str()));
  Chars uri(g_file_get_uri(file.get()));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  // bus_error already owns whatever the first call stored, and GLib expects an empty error slot,
  // so raw starts again at null.
  raw = nullptr;
  // g_variant_new consumes the builder and the call takes over the floating tuple, so neither is
  // released here.
  Reply reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                          "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  Error call_error(raw);
  return reply != nullptr;
}

}  // namespace

std::optional<std::string> accepted_url(std::string_view text) {
  const std::string_view url = text::trim_white_space(text);
  if (text::has_control(url)) return std::nullopt;
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::nullopt;
  return std::string(url);
}

void open_url(std::string_view text) {
  const auto url = accepted_url(text);
  if (!url) return;
  // An accepted address begins with its scheme, so xdg-open cannot take it for an option.
  spawn_detached({"xdg-open", *url});
}

RevealRoute reveal_path_now(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return RevealRoute::Nothing;
  // Absolute, so the opener never reads the path as one of its options.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return RevealRoute::Nothing;
  if (show_items(full)) return RevealRoute::FileManager;
  const std::filesystem::path folder = full.parent_path();
  return spawn_detached({"xdg-open", folder.string()}) ? RevealRoute::FolderOpener : RevealRoute::Nothing;
}

void reveal_path(std::filesystem::path path) {
  // The lambda owns its copy of the path, since the caller may be gone before the thread reads it.
  std::thread([path = std::move(path)] { reveal_path_now(path); }).detach();
}

}  // namespace orvo::platform
