// The kind of an entry by its name: the last extension, ASCII case only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_icon/kind.h"

namespace orvo::file_icon {
namespace {

TEST(KindFor, LastExtensionWithAsciiCaseFolded) {
  struct Case {
    std::string name;
    bool is_dir;
    IconKind kind;
  };
  const std::vector<Case> cases = {
      {"Photo.JPG", false, IconKind::Image},
      {"archive.TAR.GZ", false, IconKind::Archive},
      {"backup.tar.gz", false, IconKind::Archive},
      {"notes.md.bak", false, IconKind::File},
      {"Makefile", false, IconKind::File},
      {".gitignore", false, IconKind::File},
      {".md", false, IconKind::File},
      {"name.", false, IconKind::File},
      {"", false, IconKind::File},
      {"x.c", false, IconKind::Code},
      {"x.h", false, IconKind::Code},
      {"x.SWIFT", false, IconKind::Code},
      {"a.b.numbers", false, IconKind::Document},
      {"readme.md", false, IconKind::Document},
      {"report.markdown", false, IconKind::File},
      {"clip.webm", false, IconKind::Video},
      {"song.Opus", false, IconKind::Audio},
      {"photos.jpg", true, IconKind::Folder},
      {"", true, IconKind::Folder},
      // Letters beyond ASCII are not case-folded: "\u212A" (KELVIN SIGN)
      // lower-cases to "k" in Unicode, yet "\u212AEY" is no "key".
      {"slides.\u212AEY", false, IconKind::File},
      {"slides.KEY", false, IconKind::Document},
      {"x.ＪＰＧ", false, IconKind::File},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_for(c.name, c.is_dir), c.kind) << c.name;
}

}  // namespace
}  // namespace orvo::file_icon
