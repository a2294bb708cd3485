// A stored payroll snapshot read as text. A month's document for a thousand people is megabytes,
// and building it as values costs many times that; when the stored text is already exactly what
// an answer would write, it goes into the answer as it is, and the few members a page reads are
// found in the text itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Readers of a text in the answer form; on any other text they find nothing.
// Where the value that starts at `at` ends.
std::size_t value_end(std::string_view text, std::size_t at);

// Calls f(name, value) for each member of the object, in its order, with the name as written
// between its quotes and the value as written; nothing when `object` is no object.
template <class F>
void for_each_member(std::string_view object, F&& f) {
  if (object.size() < 2 || object.front() != '{') return;
  std::size_t p = 1;
  while (p < object.size() && object[p] == '"') {
    const std::size_t name_end = value_end(object, p);
    const std::size_t start = name_end + 1;  // after the colon
    const std::size_t end = value_end(object, start);
    f(object.substr(p + 1, name_end - p - 2), object.substr(start, end - start));
    p = end + 1;  // after the comma
  }
}

// The member `name` of the object, as written; empty when missing or when `object` is no object.
std::string_view member_text(std::string_view object, std::string_view name);
// The elements of the array, as written; none when `array` is no array.
std::vector<std::string_view> element_texts(std::string_view array);

}  // namespace payroll
