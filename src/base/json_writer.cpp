/*
 * Turns values into JSON text appended to a string, along two routes that share one escaper,
 * append_text. dump and dump_into walk a finished Value recursively through write, while Writer
 * emits pieces as its caller asks for them and can embed a whole Value through the same write.
 * Between calls Writer remembers one thing about what it wrote, the flag after_value_, which
 * decides whether a comma goes before the next piece.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <vector>

namespace base::json {

namespace {

// What a control character becomes in each form: its name after a backslash, nothing at all
// (`drop`), or \u00xx (`none`).
constexpr char kNone = 0;
// Neither marker is a letter that control_name returns, so a single char can carry all three
// outcomes.
constexpr char kDrop = 1;

char control_name(unsigned char c, TextEscape escape) {
  switch (escape) {
    case TextEscape::answer: return kNone;
    case TextEscape::list:
      // The list form loses carriage returns, so a CR LF pair comes out as the one escape \n.
      return c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? kDrop : kNone;
    case TextEscape::document:
      switch (c) {
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\f': return 'f';
        case '\r': return 'r';
        default: return kNone;
      }
  }
  return kNone;
}

void write(const Value& v, std::string& out, TextEscape escape, MemberOrder order) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Kind::Number:
    // Both kinds go out verbatim, without escaping, so their text must already be valid JSON.
    case Value::Kind::Written: out += v.text; break;
    case Value::Kind::String: append_text(out, v.text, escape); break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.array) {
        if (!first) out += ',';
        first = false;
        write(item, out, escape, order);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      auto member = [&](std::string_view name, const Value& item) {
        if (!first) out += ',';
        first = false;
        append_text(out, name, escape);
        out += ':';
        write(item, out, escape, order);
      };
      if (!v.in_order) {
        for (const auto& [name, item] : v.object) member(name, item);  // a map is already in byte order
      } else if (order == MemberOrder::as_given) {
        for (const auto& [name, item] : v.members) member(name, item);
      } else {
        // Sorts pointers beside views of the names, so no member value is copied and `v` stays as
        // it was.
        std::vector<std::pair<std::string_view, const Value*>> sorted;
        sorted.reserve(v.members.size());
        for (const auto& [name, item] : v.members) sorted.emplace_back(name, &item);
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, item] : sorted) member(name, *item);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// `text` must not be a view into `out`: appending can move the buffer it points at.
void append_text(std::string& out, std::string_view text, TextEscape escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape are appended whole: a stored document is tens of megabytes.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte of 0x80 or more would be negative and
    // pass for a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    const char name = control_name(c, escape);
    if (name == kDrop) continue;
    if (name != kNone) {
      out += '\\';
      out += name;
      continue;
    }
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

std::string dump(const Value& v, TextEscape escape, MemberOrder order) {
  std::string out;
  write(v, out, escape, order);
  return out;
}

// Appends to what `out` already holds; nothing is cleared first.
void dump_into(std::string& out, const Value& v, TextEscape escape, MemberOrder order) { write(v, out, escape, order); }

void Writer::separate() {
  if (after_value_) out_ += ',';
}

Writer& Writer::name(std::string_view name) {
  separate();
  append_text(out_, name, escape_);
  out_ += ':';
  // The value after the colon must not put a comma before itself, so the flag is cleared although
  // something was just written.
  after_value_ = false;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  separate();
  append_text(out_, text, escape_);
  after_value_ = true;
  return *this;
}

Writer& Writer::value(const Value& v, MemberOrder order) {
  separate();
  write(v, out_, escape_, order);
  after_value_ = true;
  return *this;
}

Writer& Writer::raw(std::string_view text) {
  separate();
  out_ += text;
  after_value_ = true;
  return *this;
}

Writer& Writer::open(char bracket) {
  separate();
  out_ += bracket;
  after_value_ = false;
  return *this;
}

Writer& Writer::close(char bracket) {
  // There is no separate() here, since a comma before a closing bracket is not valid JSON. The
  // closed object or array then counts as a value itself, so whatever follows it gets a comma.
  out_ += bracket;
  after_value_ = true;
  return *this;
}

}  // namespace base::json
