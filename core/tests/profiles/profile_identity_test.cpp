// Display name and storage identity: the keys that namespaces, favourites and
// mounts find one bucket root by.

#include <gtest/gtest.h>

#include "profiles/profile.h"

namespace orvo::profiles {
namespace {

Profile make(std::string endpoint, std::string region, std::string bucket, std::string root) {
  Profile p;
  p.endpoint = std::move(endpoint);
  p.region = std::move(region);
  p.bucket = std::move(bucket);
  p.root = std::move(root);
  return p;
}

TEST(StorageIdentity, TrimsEachPartAndKeepsEverythingElse) {
  EXPECT_EQ(storage_identity(make("", "", "", "")), "\n\n\n");
  EXPECT_EQ(storage_identity(make(" https://s3.example.com\t", " eu ", "\u3000b\u00a0", "r/ ")),
            "https://s3.example.com\neu\nb\nr/");
  EXPECT_NE(storage_identity(make("https://S3.example.com/", "", "b", "")),
            storage_identity(make("https://S3.example.com", "", "b", "")));
  Profile a = make("e", "r", "b", "x");
  Profile b = a;
  b.name = "other";
  b.access_key_id = "k";
  b.virtual_host_style = true;
  EXPECT_EQ(storage_identity(a), storage_identity(b));
  // User information never becomes part of a namespace key.
  EXPECT_EQ(storage_identity(make(" https://u:p@host:9000/x", "", "b", "")), "https://host:9000/x\n\nb\n");
  EXPECT_EQ(storage_identity(make("u@host", "", "", "")), "host\n\n\n");
  EXPECT_EQ(endpoint_without_userinfo("http://h/a@b"), "http://h/a@b");
  // A line break inside a part is kept: only the ends are trimmed.
  EXPECT_EQ(storage_identity(make("a\nb", "", "", "")), "a\nb\n\n\n");
}

TEST(DisplayName, BlankNameFallsBackToBucket) {
  Profile p = make("", "", "bucket", "");
  p.name = "   ";
  EXPECT_EQ(display_name(p), "bucket");
  p.name = " my files ";
  EXPECT_EQ(display_name(p), " my files ");
  p.name = "\u2003";
  p.bucket = "";
  EXPECT_EQ(display_name(p), "");
}

}  // namespace
}  // namespace orvo::profiles
