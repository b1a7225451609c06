// The feed's address rules, file names and version order.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/build_tree.h"
#include "support/process.h"
#include "update/check.h"
#include "update/manifest.h"

namespace orvo::update {
namespace {

void set_env(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

TEST(UpdateUrls, AllowedByScheme) {
  struct Row {
    std::string address;
    bool plain, with_http;  // allowed without / with TK_UPDATE_ALLOW_HTTP
  } rows[] = {
      {"https://example.com/linux/latest.json", true, true},
      {"HTTPS://example.com/latest.json", false, false},
      {"https:///latest.json", false, false},
      {"https://exa mple.com/latest.json", false, false},
      {"https://example.com/a\tb.json", true, true},
      {"https://example.com/a\nb.json", false, false},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://127.0.0.1/latest.json", false, true},
      {"http://localhost/latest.json", false, true},
      {"http://localhost:1/latest.json", false, true},
      {"http://localhostx/latest.json", false, false},
      {"http://127.0.0.2:8080/latest.json", false, false},
      // User info: the host libcurl connects to is the one after "@".
      {"http://127.0.0.1:@127.0.0.2:8080/latest.json", false, false},
      {"http://localhost:@example.com/latest.json", false, false},
      {"http://127.0.0.1:8080@example.com/latest.json", false, false},
      {"https://user@example.com/latest.json", false, false},
      {"https://user:secret@example.com/latest.json", false, false},
      {"https://example.com/a@b/latest.json", true, true},
      {"HTTP://localhost/latest.json", false, false},
      {"ftp://localhost/latest.json", false, false},
      {"example.com/latest.json", false, false},
  };
  for (const auto& r : rows) {
    set_env("TK_UPDATE_ALLOW_HTTP", nullptr);
    EXPECT_EQ(is_allowed_url(r.address), r.plain) << r.address;
    set_env("TK_UPDATE_ALLOW_HTTP", "");
    EXPECT_EQ(is_allowed_url(r.address), r.with_http) << r.address;
  }
  set_env("TK_UPDATE_ALLOW_HTTP", nullptr);
}

TEST(UpdateUrls, FeedAddressFromTheEnvironment) {
  const std::string built_in = "https://updates.orvo.invalid/linux/latest.json";
  struct Row {
    const char* feed;
    bool allow_http;
    std::expected<std::string, std::string> want;
  } rows[] = {
      {nullptr, false, built_in},
      {"   ", false, built_in},
      {"\xff\xfe", false, built_in},
      {" https://f.example/a/latest.json ", false, "https://f.example/a/latest.json"},
      {"https://f.example/latest.json?x=1", false, "https://f.example/latest.json?x=1"},
      {"https://f.example/latest.txt", false, std::unexpected(std::string(kBadAddress))},
      {"https://f.example/latest.txt?a=.json", false, std::unexpected(std::string(kBadAddress))},
      {"http://127.0.0.1:9/latest.json", false, std::unexpected(std::string(kNeedsHttps))},
      {"http://127.0.0.1:9/latest.json", true, "http://127.0.0.1:9/latest.json"},
      // User info is what is wrong only where the rest would pass.
      {"https://user@f.example/latest.json", false, std::unexpected(std::string(kNoUserInfo))},
      {"https://user:secret@f.example/latest.json", false, std::unexpected(std::string(kNoUserInfo))},
      {"https://:secret@f.example/latest.json", false, std::unexpected(std::string(kNoUserInfo))},
      {"http://user@f.example/latest.json", true, std::unexpected(std::string(kNeedsHttps))},
      {"http://user@127.0.0.1:9/latest.json", true, std::unexpected(std::string(kNoUserInfo))},
      {"http://user@127.0.0.1:9/latest.json", false, std::unexpected(std::string(kNeedsHttps))},
      {"http://127.0.0.1:@f.example/latest.json", true, std::unexpected(std::string(kNeedsHttps))},
  };
  for (const auto& r : rows) {
    set_env("TK_UPDATE_FEED", r.feed);
    set_env("TK_UPDATE_ALLOW_HTTP", r.allow_http ? "1" : nullptr);
    EXPECT_EQ(manifest_address(), r.want) << (r.feed ? r.feed : "(unset)");
  }
  set_env("TK_UPDATE_FEED", nullptr);
  set_env("TK_UPDATE_ALLOW_HTTP", nullptr);
}

TEST(UpdateUrls, CacheBusterAndPackageAddress) {
  const auto plain = with_cache_buster("https://f.example/latest.json");
  EXPECT_TRUE(plain.starts_with("https://f.example/latest.json?ts=")) << plain;
  EXPECT_GT(std::stoll(plain.substr(plain.find("ts=") + 3)), 1'600'000'000'000LL);
  EXPECT_TRUE(with_cache_buster("https://f.example/latest.json?a=1").starts_with("https://f.example/latest.json?a=1&ts="));

  using K = PackageKind;
  struct Row {
    std::string manifest, file;
    K kind;
    std::expected<std::string, std::string> want;
  } rows[] = {
      {"https://f.example/linux/latest.json?ts=1", "orvo-0.2.0.tar.gz", K::Package,
       "https://f.example/linux/orvo-0.2.0.tar.gz"},
      {"https://f.example/linux/latest.json", "orvo-0.2.0-setup.exe", K::Installer,
       "https://f.example/linux/orvo-0.2.0-setup.exe"},
      {"https://f.example/linux/latest.json", "orvo-0.2.0-setup.exe", K::Package,
       std::unexpected(std::string(kBadAddress))},
      {"https://f.example/linux/feed.txt", "orvo.zip", K::Package, std::unexpected(std::string(kBadAddress))},
      {"/latest.json", "orvo.zip", K::Package, std::unexpected(std::string(kBadAddress))},
      {"https://f.example/linux/.json", "orvo.zip", K::Package, "https://f.example/linux/orvo.zip"},
  };
  for (const auto& r : rows) EXPECT_EQ(package_url(r.manifest, r.file, r.kind), r.want) << r.manifest << " " << r.file;
}

TEST(UpdateNames, PackageAndInstaller) {
  struct Row {
    std::string name;
    bool package, installer;
  } rows[] = {
      {"orvo-0.2.0.zip", true, false},
      {"orvo_0.2.0.tar.gz", true, false},
      {"orvo.ZIP", false, false},
      {"..orvo.zip", false, false},
      {"orvo..zip", false, false},
      {"orvo 0.2.0.zip", false, false},
      {"sub/orvo.zip", false, false},
      {".zip", true, false},
      {"orvo-0.2.0-setup.exe", false, true},
      {"-setup.exe", false, true},
      {"a-Setup.exe", false, false},
      {std::string(176, 'a') + ".zip", true, false},
      {std::string(177, 'a') + ".zip", false, false},
      {"", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(valid_package_name(r.name), r.package) << r.name;
    EXPECT_EQ(valid_installer_name(r.name), r.installer) << r.name;
  }
}

TEST(UpdateVersions, NewerThanTheRunningOne) {
  struct Row {
    std::string version;
    std::optional<bool> newer;  // nullopt: unreadable
    bool oracle;                // npm semver reads it the same way
  } rows[] = {
      {"0.2.0", true, true},
      {"v0.1.2", true, true},
      {"vv0.1.2", true, false},
      {" 0.1.2 ", true, true},
      {"0.1.1", false, true},
      {"0.1.1-beta", false, true},
      {"0.1.1+build", true, false},  // build metadata ranks above the bare version
      {"0.1.1-beta+build", false, true},
      {"0.1.2-rc.1", true, true},
      {"1.0.0-alpha.beta", true, true},
      {"01.2.3", std::nullopt, true},
      {"0.1", std::nullopt, true},
      {"0.1.1.1", std::nullopt, true},
      {"V0.1.2", std::nullopt, false},
      {"0.1.2-", std::nullopt, true},
      {"0.1.2-01", std::nullopt, true},
      {"0.1.2+", std::nullopt, true},
      {"18446744073709551616.0.0", std::nullopt, false},
      {"18446744073709551615.0.0", true, false},
      {"", std::nullopt, true},
  };
  std::string oracle_script = "const s=require('semver');const out=[];";
  for (const auto& r : rows) {
    auto got = is_newer_version(r.version);
    if (r.newer) {
      ASSERT_TRUE(got) << r.version << ": " << got.error();
      EXPECT_EQ(*got, *r.newer) << r.version;
    } else {
      ASSERT_FALSE(got) << r.version;
      EXPECT_EQ(got.error(), std::string(kBadVersion) + r.version);
    }
  }
  // npm semver as the oracle where it reads the same texts.
  std::string list = "[";
  for (const auto& r : rows) {
    if (!r.oracle) continue;
    list += "[" + nlohmann::json(r.version).dump() + "," + (r.newer ? (*r.newer ? "1" : "0") : "-1") + "],";
  }
  list.back() = ']';
  const std::string script = "const s=require('semver');for(const [v,w] of " + list +
                             "){const p=s.valid(v.trim());const g=p===null?-1:(s.gt(p,'0.1.1')?1:0);"
                             "if(g!==w){console.log('mismatch '+JSON.stringify(v)+' '+g);}}";
  auto r = test::run({"node", "-e", script}, {{"NODE_PATH", test::source_file("node_modules")}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Pre-release order as Semantic Versioning 2.0.0 lists it, then build metadata.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+2", "1.0.0+10", "1.0.0+10.a",
                         "1.0.0+z", "1.0.1-alpha+z"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    auto a = parse_version(order[i]), b = parse_version(order[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_versions(*a, *b), 0) << order[i] << " " << order[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << order[i + 1] << " " << order[i];
  }
  auto same = parse_version("1.0.0+007.x");
  ASSERT_TRUE(same);
  EXPECT_EQ(compare_versions(*same, *same), 0);
}

}  // namespace
}  // namespace orvo::update
