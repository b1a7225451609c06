/*
 * Builds two read-only asset tables on first use and answers lookups from them. SVG bytes come
 * from the Qt resource and the two palettes from theme constants, and the rows hold views of both.
 * The list functions and load reach the rows through tables(), so whichever runs first pays for
 * the build. Lookups are linear scans.
 */
#include "icons/assets.h"

#include <algorithm>
#include <mutex>

#include <QResource>
#include <QString>

#include "theme/theme.h"

// The generated resource lives in a static library: register it explicitly.
static void init_orvo_assets_resource() { Q_INIT_RESOURCE(orvo_assets); }

namespace orvo::assets {

namespace {

constexpr const char* kIconPaths[] = {
#include "icons/asset_table.inc"
};
constexpr const char* kProviderPaths[] = {
#include "icons/provider_table.inc"
};

// A missing or compressed resource gives an empty span. Its row still enters the table, so load()
// then returns an engaged optional with zero bytes, not the nullopt of an unknown path.
std::span<const std::byte> resource_bytes(std::string_view path) {
  const QResource res(QStringLiteral(":/orvo/") + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  // Built uncompressed, so data() points at the static bytes themselves.
  if (!res.isValid() || res.compressionAlgorithm() != QResource::NoCompression) return {};
  return {reinterpret_cast<const std::byte*>(res.data()), static_cast<std::size_t>(res.size())};
}

std::span<const std::byte> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

struct Tables {
  std::vector<Asset> table;
  std::vector<Asset> providers;
};

// The function-local static runs the build once, even when several threads call together. Nothing
// changes the vectors afterwards, so spans handed out stay valid until static destruction.
const Tables& tables() {
  static const Tables t = [] {
    // Must come before the first QResource lookup, or the lookups below would find nothing.
    init_orvo_assets_resource();
    Tables out;
    for (const char* p : kIconPaths) out.table.push_back({p, resource_bytes(p)});
    out.table.push_back({"themes/Vemo", text_bytes(theme::DARK_PALETTE)});
    out.table.push_back({"themes/Vemo Light", text_bytes(theme::LIGHT_PALETTE)});
    // Only this table is sorted here; provider rows keep the order of their include.
    std::sort(out.table.begin(), out.table.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    for (const char* p : kProviderPaths) out.providers.push_back({p, resource_bytes(p)});
    return out;
  }();
  return t;
}

void append_matching(std::span<const Asset> from, std::string_view prefix, std::vector<std::string_view>& out) {
  for (const Asset& a : from)
    if (a.path.starts_with(prefix)) out.push_back(a.path);
}

}  // namespace

std::span<const Asset> table() { return tables().table; }
std::span<const Asset> providers() { return tables().providers; }

std::vector<std::string_view> list(std::string_view prefix) {
  std::vector<std::string_view> out;
  append_matching(table(), prefix, out);
  return out;
}

std::vector<std::string_view> list_all(std::string_view prefix) {
  std::vector<std::string_view> out = list(prefix);
  append_matching(providers(), prefix, out);
  return out;
}

std::optional<std::span<const std::byte>> load(std::string_view path) {
  for (const Asset& a : providers())
    if (a.path == path) return a.bytes;
  for (const Asset& a : table())
    if (a.path == path) return a.bytes;
  return std::nullopt;
}

}  // namespace orvo::assets
