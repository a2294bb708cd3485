// Readers of a compact JSON text (no blank between tokens) as it is written, for documents of
// megabytes whose few members are read where they lie instead of building the whole as values.
// They trust the text to be JSON: on any other text they find nothing, or less than is there.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace base::json {

// Where the value that starts at `at` ends (the text's size when it ends first).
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

}  // namespace base::json
