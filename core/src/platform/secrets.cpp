/*
 * Stores, reads, deletes and lists secrets through libsecret, with each entry identified by its
 * application, scope and entry attributes. The single-entry calls build the full attribute set and
 * use the password functions, while find leaves out the entry name and reads it back from each
 * match over D-Bus. Failures pass through unavailable, which attaches the StoreUnavailable detail
 * that is_store_unavailable looks for. All calls are synchronous and may block on the service.
 */
#include "platform/secrets.h"

// The path-level calls are long-standing but still flagged unstable.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>

namespace orvo::platform::secrets {

namespace {

const SecretSchema* schema() {
  // Without flags, libsecret also matches the schema name, so changing that name would hide the
  // entries already stored. The null row ends the attribute list.
  static const SecretSchema s = {
      "org.orvo.Credentials",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

constexpr const char* kApplication = "orvo";

struct TableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableDeleter>;

// The strings must outlive the table: the table only points at them.
Table attributes(const std::string& scope, const std::string* name) {
  // No destroy functions are given, so freeing the table leaves its keys and values alone. That is
  // what makes the const_casts workable.
  Table t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("application"), const_cast<char*>(kApplication));
  g_hash_table_insert(t.get(), const_cast<char*>("scope"), const_cast<char*>(scope.c_str()));
  // Without a name the table matches each entry of the scope, which is how find uses it.
  if (name != nullptr) g_hash_table_insert(t.get(), const_cast<char*>("entry"), const_cast<char*>(name->c_str()));
  return t;
}

// Takes ownership of the error and frees it after copying its message, so callers must not touch
// the pointer again. A null error still gives the general text.
CoreError unavailable(GError* error) {
  std::string text = "credential store unavailable";
  if (error != nullptr && error->message != nullptr) {
    text += ": ";
    text += error->message;
  }
  if (error != nullptr) g_error_free(error);
  return CoreError(std::move(text)).with_detail(StoreUnavailable{});
}

}  // namespace

bool is_store_unavailable(const CoreError& error) { return error.find_detail<StoreUnavailable>() != nullptr; }

Result<void> put(std::string_view scope, std::string_view name, std::string_view label, std::string_view secret) {
  // libsecret wants NUL-terminated strings, which a string_view does not promise. These copies
  // also keep the table's pointers valid during the call.
  const std::string s(scope), n(name), l(label), v(secret);
  Table attrs = attributes(s, &n);
  GError* error = nullptr;
  const gboolean ok = secret_password_storev_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, l.c_str(),
                                                  v.c_str(), nullptr, &error);
  if (!ok || error != nullptr) return fail(unavailable(error));
  return {};
}

Result<std::optional<std::string>> get(std::string_view scope, std::string_view name) {
  const std::string s(scope), n(name);
  Table attrs = attributes(s, &n);
  GError* error = nullptr;
  gchar* value = secret_password_lookupv_sync(schema(), attrs.get(), nullptr, &error);
  if (error != nullptr) {
    if (value != nullptr) secret_password_free(value);
    return fail(unavailable(error));
  }
  // Null without an error means that nothing matched, so the result is a success holding no value.
  // The error check has to come first to keep the two cases apart.
  if (value == nullptr) return std::optional<std::string>();
  std::optional<std::string> out{std::string(value)};
  secret_password_free(value);
  return out;
}

Result<void> remove(std::string_view scope, std::string_view name) {
  const std::string s(scope), n(name);
  Table attrs = attributes(s, &n);
  GError* error = nullptr;
  // The returned flag is ignored because it is also false when nothing matched; only the error
  // tells a real failure.
  secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
  if (error != nullptr) return fail(unavailable(error));
  return {};
}

Result<std::vector<std::string>> find(std::string_view scope) {
  const std::string s(scope);
  Table attrs = attributes(s, nullptr);
  GError* error = nullptr;
  // Paths and one property read each: libsecret's item objects leak inside
  // gio's async initialisation, and we only need one attribute.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return fail(unavailable(error));
  }
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  // Matches come back in two lists, and both are read, because an item's attributes can be read
  // while it is locked. Nothing gets unlocked here.
  secret_service_search_for_dbus_paths_sync(service, schema(), attrs.get(), nullptr, &unlocked, &locked, &error);
  if (error != nullptr) {
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_object_unref(service);
    return fail(unavailable(error));
  }
  // Borrowed from the service proxy, so it must not be released and is used only before the
  // service is.
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  std::vector<std::string> names;
  std::optional<CoreError> failure;
  for (gchar** list : {unlocked, locked}) {
    for (gchar** path = list; path != nullptr && *path != nullptr && !failure; ++path) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, g_dbus_proxy_get_name(G_DBUS_PROXY(service)), *path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply == nullptr) {
        failure = unavailable(error);
        // unavailable has freed this error, so the pointer is cleared. The break ends this list
        // and the failure test in the loop condition skips the other; cleanup still runs below.
        error = nullptr;
        break;
      }
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      const gchar* entry = nullptr;
      if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) &&
          g_variant_lookup(value, "entry", "&s", &entry)) {
        // entry points into value, so the name is copied before value is released.
        names.emplace_back(entry);
      }
      if (value != nullptr) g_variant_unref(value);
      g_variant_unref(reply);
    }
  }
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_object_unref(service);
  if (failure) return fail(std::move(*failure));
  return names;
}

}  // namespace orvo::platform::secrets
