// The sidebar's entries worked out from a workspace filled directly:
// order, filter, headers, favourites, marks and highlights as tables.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QTest>

#include "db/open.h"
#include "sidebar/model.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::sidebar {
namespace {

using Kind = Item::Kind;

// Endpoint and root default to empty, so a test names only the fields its cases turn on.
profiles::Profile profile(std::string name, std::string bucket, std::string endpoint = {}, std::string root = {}) {
  profiles::Profile p;
  p.name = std::move(name);
  p.bucket = std::move(bucket);
  p.endpoint = std::move(endpoint);
  p.root = std::move(root);
  return p;
}

// Fills a workspace directly, without saved profiles. The members initialise in order, so the Qt
// application exists before the workspace handle does and before the constructor body creates the
// workspace.
struct Fixture {
  // The comma expression runs qt_app() for its effect and stores true; the value itself is not
  // read.
  bool app = (test::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;

  explicit Fixture(profiles::ProfileList list) {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    // qWaitFor runs the event loop, which loading needs to finish. This is EXPECT because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
    ws->profiles = std::move(list);
    // Gives each profile its record in state.connections, at the same index; id() relies on that
    // pairing.
    ws->state.sync_connections(ws->profiles);
  }
  // Here p is a position in the profile list, not in the displayed order, which sorting and
  // grouping change.
  std::uint64_t id(std::size_t p) const { return ws->state.connections[p].id; }
  // The list as "kind:text" lines: headers by text, entries by title.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // The entries are worked out anew on each call, so a test can change a field and ask again
    // without notifying the workspace.
    for (const Item& item : items(*ws)) {
      switch (item.kind) {
        case Kind::ProviderHeader: out.push_back("# " + item.title); break;
        case Kind::Connection: out.push_back(item.title); break;
        // The dashboard, favourites and bottom entries are left out, so the tables state only the
        // order of connections and their headers.
        default: break;
      }
    }
    return out;
  }
};

TEST(SidebarModel, OrderFilterAndHeaders) {
  Fixture f({profile("zeta", "b1", "https://s3.amazonaws.com"), profile("  ", "alpha-bucket", "http://minio.local:9000"),
             profile("Beta", "b3", "https://x.r2.cloudflarestorage.com"), profile("beta", "b4", "https://s3.amazonaws.com"),
             profile("gamma", "b5", "https://oss-cn-hangzhou.aliyuncs.com")});
  // Usage is looked up by storage identity, not by connection id. Only Beta (50) and gamma (70)
  // get a figure, so the usage order is gamma, Beta, then zeta, alpha-bucket and beta as they
  // stand in the profile list.
  f.ws->usage[profiles::storage_identity(f.ws->profiles[2])] = 50;
  f.ws->usage[profiles::storage_identity(f.ws->profiles[4])] = 70;
  struct Case {
    const char* label;
    state::SortMode sort;
    bool grouped;
    bool collapsed;
    const char* filter;
    std::vector<std::string> want;
  };
  using S = state::SortMode;
  // Names compare without regard to case, so Beta (index 2) stays before beta (index 3). Under
  // grouping the name order holds within each provider: the two AWS connections come as beta,
  // zeta. The Chinese header sorts last because its UTF-8 bytes are above every ASCII byte.
  const Case cases[] = {
      {"manual", S::Manual, false, false, "", {"zeta", "alpha-bucket", "Beta", "beta", "gamma"}},
      // A blank name goes by its bucket; equal names keep their profile order.
      {"name", S::Name, false, false, "", {"alpha-bucket", "Beta", "beta", "gamma", "zeta"}},
      {"usage: the unknown last, in profile order", S::Usage, false, false, "",
       {"gamma", "Beta", "zeta", "alpha-bucket", "beta"}},
      {"grouped by name, headers in byte order", S::Name, true, false, "",
       {"# AWS S3", "beta", "zeta", "# Cloudflare R2", "Beta", "# MinIO", "alpha-bucket", "# 阿里云 OSS", "gamma"}},
      {"grouped but collapsed: the same order, no headers", S::Name, true, true, "",
       {"beta", "zeta", "Beta", "alpha-bucket", "gamma"}},
      {"filter with spaces around, any case", S::Manual, false, false, " S3 ", {"zeta", "beta"}},
      {"filter of spaces only", S::Manual, false, false, "   ", {"zeta", "alpha-bucket", "Beta", "beta", "gamma"}},
      {"filter by a blank name's bucket", S::Manual, false, false, "ALPHA", {"alpha-bucket"}},
      {"filter by provider label", S::Manual, true, false, "minio", {"# MinIO", "alpha-bucket"}},
  };
  // All cases share one workspace, so each round sets all four inputs and nothing carries over
  // from the case before.
  for (const Case& c : cases) {
    f.ws->state.sort = c.sort;
    f.ws->state.grouped = c.grouped;
    f.ws->state.collapsed = c.collapsed;
    f.ws->sidebar.filter_text = c.filter;
    EXPECT_EQ(f.shown(), c.want) << c.label;
  }
}

TEST(SidebarModel, EntriesFavouritesMarksAndHighlights) {
  Fixture f({profile("one", "b1", "", "photos"), profile("two", "b2")});
  const std::uint64_t one = f.id(0), two = f.id(1);
  const std::string ns_two = profiles::storage_identity(f.ws->profiles[1]);
  // A favourite finds its connection by storage identity. The first matches no profile and is not
  // shown, yet it keeps its place in the count, so the first id below is favorite-1.
  f.ws->favorites = {{"gone-connection", "x/", true}, {ns_two, "photos/2024/", true}, {ns_two, "docs/a.txt", false},
                     {ns_two, "a.txt", false}, {ns_two, "", true}};

  auto all = items(*f.ws);
  std::vector<std::string> ids;
  for (const Item& i : all) ids.push_back(i.id);
  // The empty id is the favourites heading. There is no migration entry, as has_migrations is
  // still unset.
  EXPECT_EQ(ids, (std::vector<std::string>{"dashboard", "", "favorite-1", "favorite-2", "favorite-3", "favorite-4",
                                           "connection-" + std::to_string(one), "connection-" + std::to_string(two),
                                           "add-s3", "theme-menu"}));
  EXPECT_EQ(all[1].title, "收藏");
  // The label is the last part of the path without its closing slash: photos/2024/ gives 2024. An
  // empty path is the bucket's root and gets a name of its own.
  const std::pair<std::size_t, const char*> labels[] = {{2, "2024"}, {3, "a.txt"}, {4, "a.txt"}, {5, "根目录"}};
  for (const auto& [at, label] : labels) {
    EXPECT_EQ(all[at].title, label);
    EXPECT_EQ(all[at].subtitle, "two");
    EXPECT_EQ(all[at].profile, 1u);
  }
  // Index into the stored favourites, not into those shown: entry 2 is the first shown but the
  // second stored.
  EXPECT_EQ(all[2].favorite, 1u);
  EXPECT_EQ(all[6].subtitle, "b1/photos");
  EXPECT_EQ(all[7].subtitle, "b2");
  EXPECT_EQ(all[6].avatar.key, "letter");
  EXPECT_EQ(all[6].avatar.letter, "O");
  EXPECT_EQ(all[9].title, "外观");
  EXPECT_TRUE(all[0].active);

  // Marks by priority; the error colour whenever an error is stored.
  struct Mark {
    const char* label;
    bool connecting, error, browser;
    StatusMark want;
  };
  // Text and colour are decided apart: with all three set, opening wins the text, while the stored
  // error still sets the flag.
  const Mark marks[] = {
      {"none", false, false, false, {"", false}},
      {"open browser", false, false, true, {"·", false}},
      {"error over browser", false, true, true, {"!", true}},
      {"opening over error", true, true, true, {"◌", true}},
      {"opening", true, false, false, {"◌", false}},
  };
  for (const Mark& m : marks) {
    f.ws->opening.connecting = m.connecting ? std::optional(one) : std::nullopt;
    f.ws->opening.connect_errors.clear();
    if (m.error) f.ws->opening.connect_errors[one] = "e";
    f.ws->browsers.clear();
    // The mark goes by the connection's id, so an entry without a browser is enough.
    if (m.browser) f.ws->browsers.push_back({one, nullptr});
    EXPECT_EQ(status_mark(f.ws->opening, f.ws->browsers, one), m.want) << m.label;
    // The other connection stays unmarked in the same state.
    EXPECT_EQ(status_mark(f.ws->opening, f.ws->browsers, two), (StatusMark{"", false})) << m.label;
  }

  // The highlight follows the selection and the migration page.
  f.ws->has_migrations = true;
  f.ws->selection = two;
  // The earlier vector is a snapshot and does not follow the workspace, so it is taken again after
  // each change.
  all = items(*f.ws);
  // The migration entry goes in after the dashboard and moves the rest down by one: connection two
  // is now entry 8, not 7. The checks below count on this, hence ASSERT.
  ASSERT_EQ(all[1].id, "migration");
  EXPECT_FALSE(all[0].active);
  EXPECT_FALSE(all[1].active);
  EXPECT_TRUE(all[8].active);
  f.ws->selection.reset();
  f.ws->show_migrations = true;
  all = items(*f.ws);
  EXPECT_FALSE(all[0].active);
  EXPECT_TRUE(all[1].active);

  // Collapsed: no favourites, the appearance entry as its symbol alone.
  f.ws->state.collapsed = true;
  all = items(*f.ws);
  // Of the 11 entries the heading and four favourites go, leaving the dashboard, migration, two
  // connections, add-s3 and theme-menu.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.back().title, "");
}

}  // namespace
}  // namespace orvo::sidebar
