/*
 * Builds the image page as one string. The fixed head comes first, then any number of sections,
 * then the fixed tail. A section is made of three parts in this order: append_html_section_start,
 * the caller's Base64 data, and append_html_section_end. The start leaves the img src attribute
 * open, so appending anything other than the data and the end before it would corrupt the tag.
 */
#include "core/html_page.hpp"

namespace qp::core {

namespace {

// Works byte by byte. UTF-8 multi-byte sequences never contain these ASCII bytes, so they pass
// through unchanged. Quotes are left as they are because the caption lands in element text, not in
// an attribute.
void append_html_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += ch;
    }
  }
}

}  // namespace

// Ends inside the open main container with the indent of the first section. With no sections at
// all, head followed by tail is still a complete document.
const std::string_view html_page_head =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "    <style>\n"
    "        body {\n"
    "            font-family: Arial, sans-serif;\n"
    "            margin: 0;\n"
    "            padding: 20px;\n"
    "            background-color: #f5f5f5;\n"
    "        }\n"
    "        .main-container {\n"
    "            max-width: 1400px;\n"
    "            margin: 0 auto;\n"
    "            background-color: white;\n"
    "            padding: 30px;\n"
    "            border-radius: 8px;\n"
    "            box-shadow: 0 2px 4px rgba(0,0,0,0.1);\n"
    "        }\n"
    "        .image-section {\n"
    "            margin-bottom: 50px;\n"
    "            padding-bottom: 30px;\n"
    "            border-bottom: 2px solid #eee;\n"
    "        }\n"
    "        .image-section:last-child {\n"
    "            border-bottom: none;\n"
    "        }\n"
    "        .image-container {\n"
    "            text-align: center;\n"
    "            margin: 20px 0;\n"
    "        }\n"
    "        img {\n"
    "            max-width: 100%;\n"
    "            height: auto;\n"
    "            border: 1px solid #ddd;\n"
    "            border-radius: 4px;\n"
    "            box-shadow: 0 2px 8px rgba(0,0,0,0.1);\n"
    "        }\n"
    "        .image-info {\n"
    "            text-align: center;\n"
    "            color: #666;\n"
    "            margin-top: 20px;\n"
    "            font-size: 14px;\n"
    "        }\n"
    "    </style>\n"
    "</head>\n"
    "<body>\n"
    "    <div class=\"main-container\">\n"
    "        ";

const std::string_view html_page_tail =
    "\n"
    "    </div>\n"
    "</body>\n"
    "</html>";

// The output stops right after "base64,", inside the src attribute's quotes. The mime text is
// copied as given.
void append_html_section_start(std::string& out, std::string_view mime) {
  out +=
      "\n"
      "        <div class=\"image-section\">\n"
      "            <div class=\"image-container\">\n"
      "                <img src=\"data:";
  out += mime;
  out += ";base64,";
}

// Opens by closing the src quote and the img tag, so it only forms markup directly after the start
// and the data. It ends with the same indent the head leaves, ready for another section or the
// tail.
void append_html_section_end(std::string& out, std::string_view caption) {
  out +=
      "\">\n"
      "            </div>\n"
      "            <div class=\"image-info\">\n"
      "                <p>Image: ";
  append_html_escaped(out, caption);
  out +=
      "</p>\n"
      "            </div>\n"
      "        </div>\n"
      "        ";
}

}  // namespace qp::core
