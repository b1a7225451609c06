#include "components/fitted_text.h"

#include <numeric>

#include <QFontDatabase>
#include <gtest/gtest.h>

#include "support/qt_app.h"

namespace orvo::text_fit {
namespace {

const std::string kEll = "\xE2\x80\xA6";

std::vector<float> uniform(std::string_view text, float w) {
  return std::vector<float>(grapheme_lengths(text).size(), w);
}

float width_of(std::string_view fitted, float w, float ellipsis) {
  const std::size_t n = grapheme_lengths(fitted).size();
  const bool has = fitted.find(kEll) != std::string_view::npos;
  return static_cast<float>(has ? n - 1 : n) * w + (has ? ellipsis : 0);
}

TEST(Graphemes, StartsOfClusters) {
  EXPECT_TRUE(grapheme_lengths("").empty());
  EXPECT_EQ(grapheme_lengths("abc"), (std::vector<std::size_t>{0, 1, 2}));
  // A flag (two regional indicators), e + combining acute, a family emoji.
  EXPECT_EQ(grapheme_lengths("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "e\xCC\x81x"), (std::vector<std::size_t>{0, 8, 11}));
  EXPECT_EQ(grapheme_lengths("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "a"), (std::vector<std::size_t>{0, 11}));
  EXPECT_EQ(grapheme_lengths("中文"), (std::vector<std::size_t>{0, 3}));
}

struct FitCase {
  const char* name;
  const char* text;
  float max_width;
  const char* expected;
};

// Every cluster 10 px wide, "…" 10 px.
TEST(EllipsizeMiddle, Cases) {
  const FitCase cases[] = {
      {"fits within the half-pixel tolerance", "abcdef", 59.5f, "abcdef"},
      {"empty stays empty", "", 0, ""},
      // budget 80.5: extension .pdf (40) ≤ 70% → the tail is the whole
      // extension (target 40), the head fills 40.5 → 4 clusters.
      {"keeps the extension", "quarterly-report-final.pdf", 90, "quar….pdf"},
      // budget 50.5: .pdf (40) > 35.35 → plain 45% tail (22.7 → 2 clusters).
      {"extension too wide for the budget", "quarterly-report-final.pdf", 60, "qua…df"},
      // Dot as first cluster: no extension, 45% tail.
      {"leading dot is no extension", ".bashrc-and-more-text", 80, ".bas…ext"},
      {"long suffix is no extension", "archive.verylongextension", 100, "archi…sion"},
      // ".gz" (30) is below 45% of 70.5: the tail takes 3 clusters, which end
      // the name anyway; an earlier dot is never tried.
      {"only the last dot counts", "a.b.c.tar.gzipfile-x.gz", 80, "a.b.….gz"},
      {"only the last dot counts, not .tar.gz", "a.b.c.tar.gz", 70, "a.b….gz"},
      {"narrower than the ellipsis", "abcdef", 5, kEll.c_str()},
  };
  for (const FitCase& c : cases) {
    const std::string out = ellipsize_middle(c.text, uniform(c.text, 10), 10, c.max_width);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(EllipsizeMiddle, ExtensionTakesMoreThanFortyFivePercentOnlyToStayWhole) {
  // budget 100.5: 45% = 45.2, extension ".markdown" (90) > 70% → plain tail of 4.
  const std::string text = "some-long-file-name-here.markdown";
  const std::string out = ellipsize_middle(text, uniform(text, 10), 10, 110);
  EXPECT_EQ(out, "some-l" + kEll + "down");
  // An extension of 5 clusters at budget 120.5 (≤ 84.35) stays whole and gets 54 > 45%.
  const std::string t2 = "another-very-long-name.jsonl";
  const std::string out2 = ellipsize_middle(t2, uniform(t2, 10), 10, 130);
  EXPECT_TRUE(out2.ends_with(".jsonl")) << out2;
  EXPECT_LE(width_of(out2, 10, 10), 130.5f);
}

TEST(EllipsizeMiddle, ClustersStayWholeAndResultFits) {
  // Clusters of several code points with uneven widths.
  const std::string text = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "e\xCC\x81" "abcdefghijklmnop" "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" ".txt";
  const auto starts = grapheme_lengths(text);
  std::vector<float> widths(starts.size());
  for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = 3.0f + static_cast<float>(i % 4) * 2.5f;
  const float ellipsis = 7.25f;
  for (float max = 8; max < 120; max += 0.75f) {
    const std::string out = ellipsize_middle(text, widths, ellipsis, max);
    if (out == text) continue;
    const auto pos = out.find(kEll);
    ASSERT_NE(pos, std::string::npos);
    const std::string head = out.substr(0, pos), tail = out.substr(pos + kEll.size());
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << max;
    // Cut only at cluster starts.
    auto is_start = [&](std::size_t off) {
      return off == text.size() || std::find(starts.begin(), starts.end(), off) != starts.end();
    };
    EXPECT_TRUE(is_start(head.size()));
    EXPECT_TRUE(is_start(text.size() - tail.size()));
    float used = ellipsis;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (starts[i] < head.size() || starts[i] >= text.size() - tail.size()) used += widths[i];
    }
    if (max >= ellipsis) {
      EXPECT_LE(used, max + 0.5f + 1e-3f) << max;
    }
  }
}

class FittedTextTest : public ::testing::Test {
 protected:
  void SetUp() override { orvo::test::qt_app(); }
  QFont font() const { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }
};

TEST_F(FittedTextTest, MeasuredWidthsSumToTheLineWidth) {
  const std::string text = "report-2024 中文 e\xCC\x81.pdf";
  const auto widths = measure_graphemes(text, font(), 13);
  ASSERT_EQ(widths.size(), grapheme_lengths(text).size());
  const float sum = std::accumulate(widths.begin(), widths.end(), 0.0f);
  EXPECT_GT(sum, 50);
  for (float w : widths) EXPECT_GE(w, 0);
  EXPECT_TRUE(measure_graphemes("", font(), 13).empty());
  // Measured once: the cache hands out the same shared array.
  EXPECT_EQ(cached_grapheme_widths(text, font(), 13).get(), cached_grapheme_widths(text, font(), 13).get());
  EXPECT_NE(cached_grapheme_widths(text, font(), 13).get(), cached_grapheme_widths(text, font(), 14).get());
}

TEST_F(FittedTextTest, CacheIsEmptiedAsAWholePastItsLimit) {
  WidthCache& first = width_cache();
  const auto seed = first.seed();
  std::size_t i = 0;
  // One width entry plus one fitted entry per text; the cache is not reached
  // through the global here, so nothing empties it on the way.
  while (first.counted_entries() <= WidthCache::kLimit) first.fitted("n" + std::to_string(i++), font(), 12, 30);
  ASSERT_GT(first.counted_entries(), WidthCache::kLimit);
  // The next access starts from an empty cache with a fresh seed.
  WidthCache& next = width_cache();
  EXPECT_EQ(next.counted_entries(), 0u);
  EXPECT_NE(next.seed(), seed);
  next.fitted("again", font(), 12, 30);
  EXPECT_EQ(width_cache().widths_entries(), 1u);
  EXPECT_EQ(width_cache().fitted_entries(), 1u);
}

TEST_F(FittedTextTest, TruncatedCellFollowsTheWidth) {
  auto truncated = std::make_shared<bool>(true);
  text_fit::FittedText label("a-rather-long-object-name-for-the-sidebar.parquet", truncated);
  label.resize(2000, 20);
  label.grab();
  EXPECT_FALSE(*truncated);
  EXPECT_EQ(label.fitted_text(), label.text());
  label.resize(120, 20);
  label.grab();
  EXPECT_TRUE(*truncated);
  EXPECT_TRUE(label.fitted_text().ends_with(".parquet")) << label.fitted_text();
  EXPECT_EQ(label.minimumSizeHint().width(), 0);
}

}  // namespace
}  // namespace orvo::text_fit
