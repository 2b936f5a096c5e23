// The iteration table of an IPOPT or SNOPT log, found as the progress reader's regular expressions
// find it under the interpreter's `re` rules: `^` at the start of the text and after each \n, \s
// any white space (line ends included), \d any decimal digit, every repetition greedy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp::core {

// The three captured columns of one table row, as text.
struct ProgressRow {
  std::string_view iteration;
  std::string_view feasibility;
  std::string_view optimality;
};

// Whether a character beyond ASCII is a decimal digit, as the interpreter's tables say.
using DigitTest = bool (*)(char32_t);

// The text of a log as text mode reads it with errors="ignore": bytes that begin no valid UTF-8
// sequence are dropped, then \r\n and \r become \n. That is `bytes` itself when they hold neither,
// otherwise a text made in `storage`.
std::string_view readable_text(std::string_view bytes, std::string& storage);

// Every match, in order and without overlap, of the IPOPT row expression when the IPOPT header
// occurs in `text`, otherwise of the SNOPT row expression when the SNOPT header does; none
// without either header. `text` is valid UTF-8.
std::vector<ProgressRow> optimizer_rows(std::string_view text, DigitTest is_digit);

}  // namespace qp::core
