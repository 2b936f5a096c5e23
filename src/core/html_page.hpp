// The text of the image page: head, one section per embedded image, tail.
#pragma once

#include <string>
#include <string_view>

namespace qp::core {

// Up to the opened main container and the blanks that indent the first section.
extern const std::string_view html_page_head;
// Closes the main container and the document.
extern const std::string_view html_page_tail;

// A section up to the image's data: its Base64 text follows, then append_html_section_end.
void append_html_section_start(std::string& out, std::string_view mime);
// The rest of the section, with `caption` (UTF-8) as HTML text: "&", "<" and ">"
// become character references, everything else stays.
void append_html_section_end(std::string& out, std::string_view caption);

}  // namespace qp::core
