// Readers of a compact JSON text (no blank between tokens) as it is written, for documents of
// megabytes whose few members are read where they lie instead of building the whole as values.
// They trust the text to be JSON: on any other text they find nothing, or less than is there.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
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

// The parts of a compact text, when they make up the whole of it, for a document read piece by
// piece: the members of an object (`"name":value` separated by commas inside braces), each name
// as written, or the elements of an array. None for a text laid out otherwise, and for an object
// whose names hold an escape or repeat one (the reader compares those by what they stand for, and
// refuses a repeated one): such a text is read whole.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> whole_members(std::string_view text);
std::optional<std::vector<std::string_view>> whole_elements(std::string_view text);

}  // namespace base::json
