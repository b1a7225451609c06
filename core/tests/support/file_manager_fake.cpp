/*
 * Owns the file manager's name on the session bus from a thread of its own and records what
 * callers ask it to show. start() launches the thread and waits until setup has succeeded or
 * failed; on success the thread runs a GLib main loop until the destructor quits it. The bus
 * thread and the test share ready_ and shown_ under mu_, and cv_ announces changes to both.
 */
#include "support/file_manager_fake.h"

#include <gio/gio.h>

namespace orvo::test {
namespace {

// GDBus checks incoming arguments against these signatures before it calls the handler, which can
// therefore unpack them without checking types.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Consumes the error: the message is copied out before the GError that holds it is freed.
std::string take(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

}  // namespace

FakeFileManager::~FakeFileManager() {
  // Not joinable when start() was never called or has failed and joined already; loop_ must not be
  // touched then.
  if (!thread_.joinable()) return;
  // The quit runs as a source on the loop's own context. It thus also works when the thread has
  // reported ready but not yet entered the loop, where a direct quit would be lost.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

std::string FakeFileManager::start() {
  std::string error;
  thread_ = std::thread([this, &error] { serve(error); });
  std::unique_lock lock(mu_);
  // `error` is a local the thread writes through a reference, so start() must not return before
  // the thread is done with it.
  cv_.wait(lock, [&] { return ready_; });
  if (!error.empty()) {
    lock.unlock();
    thread_.join();
  }
  return error;
}

void FakeFileManager::serve(std::string& error) {
  context_ = g_main_context_new();
  // GDBus delivers calls to the context that is the thread's default when the object is
  // registered, so this must come before the bus setup.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  auto signal_ready = [&] {
    std::lock_guard lock(mu_);
    ready_ = true;
    cv_.notify_all();
  };
  GError* e = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!address) {
    error = "no session bus: " + take(e);
  } else {
    // A connection of its own, served by this thread's context.
    bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    g_free(address);
    if (!bus) error = "cannot connect to the session bus: " + take(e);
  }
  if (bus) {
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* conn, const char*, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* fm = static_cast<FakeFileManager*>(self);
          const bool show = g_strcmp0(method, "ShowItems") == 0;
          std::vector<std::string> uris;
          if (show) {
            GVariantIter* it = nullptr;
            const char* startup = nullptr;
            // "&s" lends strings that belong to `params`, so each URI is copied; the iterator is
            // ours to free.
            g_variant_get(params, "(as&s)", &it, &startup);
            const char* uri = nullptr;
            while (g_variant_iter_next(it, "&s", &uri)) uris.emplace_back(uri);
            g_variant_iter_free(it);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
          // Counted once the answer is on the bus: a test that ends on the
          // count never leaves a caller waiting on a fake that is gone (it
          // would then fall back to the folder opener of the next test).
          g_dbus_connection_flush_sync(conn, nullptr, nullptr);
          if (show) {
            std::lock_guard lock(fm->mu_);
            for (auto& u : uris) fm->shown_.push_back(std::move(u));
            fm->cv_.notify_all();
          }
        },
        nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                               this, nullptr, &e);
    if (!object) {
      error = "cannot export the file manager object: " + take(e);
    } else {
      // The name is requested after the object is exported, so whoever finds the name finds the
      // object too. Flag 4 means do not queue: if the name is taken, the call reports that at
      // once, and only answer 1 makes us the owner.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
      if (!r) {
        error = "cannot ask for the file manager's name: " + take(e);
      } else {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
        if (answer != 1) error = "org.freedesktop.FileManager1 is already owned on this bus";
      }
    }
  }
  // Read before signalling, because start() may return and end the life of `error` right after.
  const bool serving = error.empty();
  signal_ready();
  if (serving) g_main_loop_run(loop_);
  // Failed setups come through here as well, so each handle is released only if it was made.
  if (object) g_dbus_connection_unregister_object(bus, object);
  if (node) g_dbus_node_info_unref(node);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

std::vector<std::string> FakeFileManager::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

bool FakeFileManager::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts from the start, as shown_ is never emptied: after two URIs, waiting for one returns at
  // once.
  return cv_.wait_for(lock, timeout, [&] { return shown_.size() >= n; });
}

}  // namespace orvo::test
