// Writes JSON straight into a text, each member where it is written: for answers whose member
// order is fixed and for documents too large to build as values first.
//
//   std::string out;
//   base::json::Writer w(out);
//   w.open_object().member("ok", true).member("id", id).member("msg", text).close_object();
//
// gives {"ok":true,"id":4,"msg":"…"}. Texts are escaped by base::json::append_text in the form
// given; a value built as a base::json::Value is written as dump writes it. Nothing is checked:
// the caller names each member of an object, names none in an array and closes what it opens.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace base::json {

class Writer {
 public:
  explicit Writer(std::string& out, TextEscape escape = TextEscape::answer) : out_(out), escape_(escape) {}

  Writer& open_object() { return open('{'); }
  Writer& open_object(std::string_view name) { return this->name(name).open('{'); }
  Writer& close_object() { return close('}'); }
  Writer& open_array() { return open('['); }
  Writer& open_array(std::string_view name) { return this->name(name).open('['); }
  Writer& close_array() { return close(']'); }

  // The name of the member whose value comes next.
  Writer& name(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool b) { return raw(b ? std::string_view("true") : std::string_view("false")); }
  Writer& value(std::nullptr_t) { return raw("null"); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Writer& value(T n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // A fraction is written as the answer asks for it: fixed(), shortest() or Value(d).
  Writer& value(double) = delete;
  Writer& value(const Value& v, MemberOrder order = MemberOrder::as_given);
  // A value whose JSON text is written already.
  Writer& json(std::string_view written) { return raw(written); }

  template <class T>
  Writer& member(std::string_view name, T&& v) {
    return this->name(name).value(std::forward<T>(v));
  }
  Writer& member_json(std::string_view name, std::string_view written) { return this->name(name).json(written); }

 private:
  Writer& open(char bracket);
  Writer& close(char bracket);
  Writer& raw(std::string_view text);
  void separate();

  std::string& out_;
  TextEscape escape_;
  bool after_value_ = false;  // a value ends just before: the next one needs a comma
};

}  // namespace base::json
