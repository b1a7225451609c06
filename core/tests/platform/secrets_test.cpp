// The credential store against the real Secret Service of the test session.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/secrets.h"

namespace orvo::platform::secrets {
namespace {

TEST(Secrets, PutGetFindRemove) {
  const std::string scope = "test-scope-put";
  ASSERT_TRUE(put(scope, "one", "label", "s1"));
  ASSERT_TRUE(put(scope, "two", "label", "s2"));
  ASSERT_TRUE(put(scope, "one", "label", "s1b"));  // replaces, never duplicates
  ASSERT_TRUE(put("other-scope", "one", "label", "elsewhere"));

  auto one = get(scope, "one");
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ(*one, "s1b");
  auto names = find(scope);
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"one", "two"}));

  ASSERT_TRUE(remove(scope, "one"));
  ASSERT_TRUE(remove(scope, "one"));  // already gone: still fine
  auto gone = get(scope, "one");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(**get("other-scope", "one"), "elsewhere");
  ASSERT_TRUE(remove(scope, "two"));
  ASSERT_TRUE(remove("other-scope", "one"));
  EXPECT_TRUE(find(scope)->empty());
}

}  // namespace
}  // namespace orvo::platform::secrets
