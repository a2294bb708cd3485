/*
 * Decides in one pass, without building values, whether a JSON text can go into an answer
 * untouched. FormCheck descends through the text with one method per kind of value; they share a
 * single position that moves only forward, and the first mismatch returns false through every
 * level. When the check passes, answer_form hands back a view of the stored text; otherwise it
 * parses the document and writes it again, so a refusal here costs only the slower path.
 */
#include "payroll/snapshot_text.h"

#include <cstddef>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"

namespace payroll {
namespace {

namespace json = base::json;

// Deeper documents are read the long way; no snapshot nests more than a few levels.
constexpr int kCheckedDepth = 64;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One pass that accepts only what the reader takes and the writer gives back unchanged.
class FormCheck {
 public:
  explicit FormCheck(std::string_view s) : s_(s) {}

  // Anything after the value is refused, even one newline, because the position must land exactly
  // on the end.
  bool document() { return value(0) && p_ == s_.size(); }

 private:
  bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }

  bool value(int depth) {
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    // Sixty-four nested containers pass and the sixty-fifth is refused, which bounds the
    // recursion.
    if (c == '{') return depth < kCheckedDepth && object(depth + 1);
    if (c == '[') return depth < kCheckedDepth && array(depth + 1);
    if (c == '"') return string(nullptr);
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return false;
  }

  bool word(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool number() {
    const std::size_t start = p_;
    while (p_ < s_.size() && number_char(s_[p_])) ++p_;
    // The loop only finds where the run ends; 1-2 is taken whole and judged here.
    return json::is_number_text(s_.substr(start, p_ - start));
  }

  // Only the escapes the answer writer makes: \" \\ and \u00xx (lower-case) for a control.
  bool string(std::string_view* content) {
    const std::size_t start = ++p_;
    while (p_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        if (content) *content = s_.substr(start, p_ - start);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (p_ + 1 >= s_.size()) return false;
        const char e = s_[p_ + 1];
        if (e == '"' || e == '\\') {
          p_ += 2;
          continue;
        }
        if (e != 'u' || p_ + 5 >= s_.size() || s_[p_ + 2] != '0' || s_[p_ + 3] != '0' ||
            (s_[p_ + 4] != '0' && s_[p_ + 4] != '1') || !lower_hex(s_[p_ + 5]))
          return false;
        p_ += 6;
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      const std::size_t len = base::utf8_sequence_length(s_, p_);
      if (len == 0) return false;
      p_ += len;
    }
    return false;
  }

  bool object(int depth) {
    ++p_;
    if (at('}')) {
      ++p_;
      return true;
    }
    std::string_view last;
    bool first = true;
    for (;;) {
      std::string_view name;
      if (!at('"') || !string(&name)) return false;
      // A name with an escape would be ordered by what it stands for; such names take the long way.
      if (name.find('\\') != std::string_view::npos) return false;
      // Strictly ascending, so {"a":1,"b":2} passes while b before a, or a twice, is refused.
      if (!first && !(last < name)) return false;
      last = name;
      first = false;
      if (!at(':')) return false;
      ++p_;
      if (!value(depth)) return false;
      // A comma must be followed by another name, so {"a":1,} fails at the top of the loop.
      if (at(',')) {
        ++p_;
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  bool array(int depth) {
    ++p_;
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      if (at(',')) {
        ++p_;
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

bool in_answer_form(std::string_view text) { return FormCheck(text).document(); }

std::optional<AnswerForm> answer_form(std::string_view stored) {
  AnswerForm form;
  // The form only views this text, so the caller's buffer must outlive it unless the text was
  // rewritten.
  form.stored = stored;
  if (in_answer_form(stored)) return form;
  auto read = json::parse(stored);
  if (!read) return std::nullopt;
  form.rewritten = json::dump(*read);
  form.copied = true;
  return form;
}

}  // namespace payroll
