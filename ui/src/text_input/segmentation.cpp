/*
 * Finds grapheme and word boundaries in UTF-8 text with two ICU break iterators. The iterators are
 * costly to build, so each thread keeps one prototype of each kind and a Segmenter works on clones
 * of them. set_text points both clones at the same text; the queries then translate between byte
 * offsets and ICU's results, turning "no boundary" into 0 or the text length. A query seeks from
 * its own argument, so the position left by an earlier one does not matter.
 */
#include "text_input/segmentation.h"

#include <cstdlib>
#include <cstdio>

#include <unicode/brkiter.h>
#include <unicode/rbbi.h>
#include <unicode/utext.h>

namespace orvo::text_input {
namespace {

// Word boundaries of Unicode Standard Annex #29 (WB1 to WB999), with no
// dictionary and no tailoring. Rules chain: a match may continue with any
// rule that starts with its last character; characters of $ExFm are
// absorbed after anything but a line break (WB4).
constexpr const char16_t* kWordRules = uR"RULES(
!!chain;
!!quoted_literals_only;

$CR           = [\p{Word_Break = CR}];
$LF           = [\p{Word_Break = LF}];
$Newline      = [\p{Word_Break = Newline}];
$Extend       = [\p{Word_Break = Extend}];
$ZWJ          = [\p{Word_Break = ZWJ}];
$RI           = [\p{Word_Break = Regional_Indicator}];
$Format       = [\p{Word_Break = Format}];
$Katakana     = [\p{Word_Break = Katakana}];
$Hebrew       = [\p{Word_Break = Hebrew_Letter}];
$ALetter      = [\p{Word_Break = ALetter}];
$SQuote       = [\p{Word_Break = Single_Quote}];
$DQuote       = [\p{Word_Break = Double_Quote}];
$MidNumLet    = [\p{Word_Break = MidNumLet}];
$MidLetter    = [\p{Word_Break = MidLetter}];
$MidNum       = [\p{Word_Break = MidNum}];
$Numeric      = [\p{Word_Break = Numeric}];
$ExtendNumLet = [\p{Word_Break = ExtendNumLet}];
$WSegSpace    = [\p{Word_Break = WSegSpace}];
$ExtPict      = [\p{Extended_Pictographic}];

$ExFm      = [$Extend $Format $ZWJ];
$AHLetter  = [$ALetter $Hebrew];
$MidNumLetQ = [$MidNumLet $SQuote];

# WB3: CR x LF.
$CR $LF;
# WB3c: ZWJ x Extended_Pictographic.
$ZWJ $ExtPict;
# WB3d: spaces stay together.
$WSegSpace $WSegSpace;
# WB4: extenders and format characters join what precedes them.
^$ExFm+;
[^$CR $LF $Newline $ExFm] $ExFm*;
# WB5 to WB13b.
$AHLetter $ExFm* $AHLetter;
$AHLetter $ExFm* ($MidLetter | $MidNumLetQ) $ExFm* $AHLetter;
$Hebrew $ExFm* $SQuote;
$Hebrew $ExFm* $DQuote $ExFm* $Hebrew;
$Numeric $ExFm* $Numeric;
$AHLetter $ExFm* $Numeric;
$Numeric $ExFm* $AHLetter;
$Numeric $ExFm* ($MidNum | $MidNumLetQ) $ExFm* $Numeric;
$Katakana $ExFm* $Katakana;
$AHLetter $ExFm* $ExtendNumLet;
$Numeric $ExFm* $ExtendNumLet;
$Katakana $ExFm* $ExtendNumLet;
$ExtendNumLet $ExFm* $ExtendNumLet;
$ExtendNumLet $ExFm* $AHLetter;
$ExtendNumLet $ExFm* $Numeric;
$ExtendNumLet $ExFm* $Katakana;
# WB15, WB16: regional indicators pair up.
^$RI $ExFm* $RI;
# WB999: otherwise break.
.;
)RULES";

// The caller owns the result. Rules that do not compile are a programming error, so the program
// stops and prints the rule line at fault.
icu::BreakIterator* make_word_prototype() {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  auto* bi = new icu::RuleBasedBreakIterator(icu::UnicodeString(kWordRules), parse_error, status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "word break rules rejected: %s at line %d\n", u_errorName(status), parse_error.line);
    std::abort();
  }
  return bi;
}

icu::BreakIterator* make_grapheme_prototype() {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the boundaries independent of the user's language settings.
  auto* bi = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "grapheme iterator unavailable: %s\n", u_errorName(status));
    std::abort();
  }
  return bi;
}

// Prototypes built once per thread (iterators are not thread-safe) and cloned.
icu::BreakIterator& word_prototype() {
  // Cloning this spares each new Segmenter from compiling the rules again.
  thread_local std::unique_ptr<icu::BreakIterator> p(make_word_prototype());
  return *p;
}
icu::BreakIterator& grapheme_prototype() {
  thread_local std::unique_ptr<icu::BreakIterator> p(make_grapheme_prototype());
  return *p;
}

// The result starts with 0 and ends with the text length; an empty text gives just {0}. first()
// rewinds, so earlier queries have no influence.
std::vector<std::size_t> all_boundaries(icu::BreakIterator& bi) {
  std::vector<std::size_t> out;
  for (int32_t b = bi.first(); b != icu::BreakIterator::DONE; b = bi.next()) out.push_back(static_cast<std::size_t>(b));
  return out;
}

}  // namespace

// Holds the ICU objects, which keeps ICU's headers out of segmentation.h.
struct Segmenter::Impl {
  std::unique_ptr<icu::BreakIterator> grapheme{grapheme_prototype().clone()};
  std::unique_ptr<icu::BreakIterator> word{word_prototype().clone()};
  UText* utext = nullptr;
  ~Impl() {
    // The iterators work on shallow clones of this UText, so closing it before they are destroyed
    // is fine.
    if (utext) utext_close(utext);
  }
};

// Starts on an empty text, so that the iterators have something to work on before the first real
// set_text.
Segmenter::Segmenter() : impl_(std::make_unique<Impl>()) { set_text({}); }
Segmenter::~Segmenter() = default;

void Segmenter::set_text(std::string_view text) {
  // A default-constructed view has a null pointer; an empty literal takes its place, giving the
  // iterators a real address.
  if (text.data() == nullptr) text = std::string_view("", 0);
  // Callers may call this before each query; the same view returns here without resetting the
  // iterators.
  if (impl_->utext && text.data() == text_.data() && text.size() == text_.size()) return;
  text_ = text;
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 the iterators' indexes are byte offsets.
  impl_->utext = utext_openUTF8(impl_->utext, text.data(), static_cast<int64_t>(text.size()), &status);
  impl_->grapheme->setText(impl_->utext, status);
  impl_->word->setText(impl_->utext, status);
}

std::size_t Segmenter::previous_grapheme(std::size_t offset) {
  if (offset == 0) return 0;
  // preceding() looks strictly below its argument. The cap is size + 1, not size, so an offset
  // past the end can still find the end itself: with 3 bytes and offset 9 it asks for 4 and gets
  // 3.
  const int32_t b = impl_->grapheme->preceding(static_cast<int32_t>(std::min(offset, text_.size() + 1)));
  return b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
}

std::size_t Segmenter::next_grapheme(std::size_t offset) {
  // Nothing lies beyond the end, so ICU is not asked.
  if (offset >= text_.size()) return text_.size();
  const int32_t b = impl_->grapheme->following(static_cast<int32_t>(offset));
  return b == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(b);
}

// In "foo.bar baz" the word boundaries are 0, 7, 8 and 11. From 8 this gives 7, the start of the
// space; from 3 it gives 0. Blank segments count as segments, so callers that want words must skip
// them.
std::size_t Segmenter::previous_word_boundary(std::size_t offset) {
  if (offset == 0) return 0;
  const int32_t b = impl_->word->preceding(static_cast<int32_t>(std::min(offset, text_.size() + 1)));
  return b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
}

// From 0 in "foo.bar baz" this gives 7, and from 7 it gives 8.
std::size_t Segmenter::next_word_boundary(std::size_t offset) {
  if (offset >= text_.size()) return text_.size();
  const int32_t b = impl_->word->following(static_cast<int32_t>(offset));
  return b == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(b);
}

bool Segmenter::is_word_boundary(std::size_t offset) {
  // Both ends count as boundaries, as does an offset past the end.
  if (offset == 0 || offset >= text_.size()) return true;
  return impl_->word->isBoundary(static_cast<int32_t>(offset));
}

std::vector<std::size_t> Segmenter::grapheme_boundaries() { return all_boundaries(*impl_->grapheme); }
std::vector<std::size_t> Segmenter::word_boundaries() { return all_boundaries(*impl_->word); }

}  // namespace orvo::text_input
