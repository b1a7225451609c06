/*
 * Folds and lower-cases UTF-8 names with ICU. Pure ASCII text, the empty string included, takes a
 * byte-wise shortcut; other text goes to UTF-16, through the ICU step, and back to UTF-8. The
 * helpers report no errors: a failed fold or normalisation passes its input on unchanged, while a
 * failed conversion gives empty text.
 */
#include "search/fold.h"

#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <vector>

namespace orvo::search {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// below 0x80.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD rather than failing,
// since a stored key is not guaranteed to be well-formed.
std::vector<UChar> to_utf16(std::string_view text) {
  // UTF-16 never needs more units than the UTF-8 had bytes, so this size always suffices.
  std::vector<UChar> out(text.size() + 1);
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string to_utf8(const std::vector<UChar>& text) {
  // A single unit takes at most three bytes and a surrogate pair four for its two units, so "€"
  // needs 3 of the 4 bytes reserved here.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::vector<UChar> fold16(const std::vector<UChar>& text) {
  // Full folding grows a character to at most three.
  std::vector<UChar> out(text.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
  // On overflow ICU still returns the full length needed, so one retry at that size is enough. The
  // status must be cleared first, because ICU calls do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(len) + 1);
    status = U_ZERO_ERROR;
    len = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                        static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
  }
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::vector<UChar> nfc16(const std::vector<UChar>& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  // The false flag makes a read-only alias of the vector's buffer without copying, so `text` must
  // outlive `src`.
  icu::UnicodeString src(false, text.data(), static_cast<int32_t>(text.size()));
  // Text that is already in NFC skips the rebuild.
  if (nfc->isNormalized(src, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  icu::UnicodeString normal = nfc->normalize(src, status);
  if (U_FAILURE(status)) return text;
  return std::vector<UChar>(normal.getBuffer(), normal.getBuffer() + normal.length());
}

}  // namespace

std::string lowercase_query(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  // Normalising first lets "e" plus a combining acute and the single "é" fold to the same bytes;
  // fold_case_only keeps them apart.
  return to_utf8(fold16(nfc16(to_utf16(text))));
}

std::string lowercase(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  const std::vector<UChar> src = to_utf16(text);
  // Lower-casing grows a character to at most three.
  std::vector<UChar> out(src.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToLower(out.data(), static_cast<int32_t>(out.size()), src.data(),
                                   static_cast<int32_t>(src.size()), "", &status);
  // Unlike the folding functions, this one gives back the caller's own bytes when the ICU step
  // fails.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(len));
  return to_utf8(out);
}

std::string fold_case_only(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return to_utf8(fold16(to_utf16(text)));
}

// The length comes from the view, so text after a NUL is kept: the three characters 'a', NUL, 'b'
// give "ab".
std::string strip_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

}  // namespace orvo::search
