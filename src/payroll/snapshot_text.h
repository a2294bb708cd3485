// A stored payroll snapshot read as text. A month's document for a thousand people is megabytes,
// and building it as values costs many times that; when the stored text is already exactly what
// an answer would write, it goes into the answer as it is, and the few members a page reads are
// found in the text itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace payroll {

// True when writing back what base::json::parse reads from `text` (base::json::dump, answer
// escapes) gives `text` byte for byte: compact, every object's members in ascending byte order
// of their names, strings escaped as answers escape them, and nothing the reader refuses. False
// says only that this could not be told without reading it.
bool in_answer_form(std::string_view text);

// A stored text in the answer form: the text itself when it is in that form already, else read
// and written again.
struct AnswerForm {
  std::string_view stored;
  std::string rewritten;
  bool copied = false;
  std::string_view text() const { return copied ? std::string_view(rewritten) : stored; }
};

// None when the text is not JSON (or too large to read).
std::optional<AnswerForm> answer_form(std::string_view stored);

}  // namespace payroll
