#pragma once
// The text of Word and PowerPoint files as a small HTML body: paragraphs
// found by plain substring search over the XML parts, never a parse.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::preview::office {

// The text of the paragraph in one piece of XML (cut at the paragraph's
// closing tag), or nothing when it has none.
std::optional<std::string> scan_tags(std::string_view piece, std::string_view para_tag, std::string_view run_tag);
std::vector<std::string> paragraph_texts(std::string_view xml, std::string_view para_tag, std::string_view run_tag);
std::string escape_html(const std::vector<std::string>& paragraphs);

// The page body of a docx, docm, pptx or pptm file (`ext` lower-case);
// nothing when it is not a readable document.
std::optional<std::string> office_body(std::string_view ext, std::span<const std::uint8_t> bytes);

}  // namespace orvo::preview::office
