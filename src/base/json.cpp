/*
 * Reads JSON text strictly into Value trees, but works out what a tree will cost before building
 * it. read_document first runs reckon over the text, which yields a byte count and the length of
 * each array; BudgetAccess::admit holds the count against the document limit and, on a thread with
 * a RequestBuildBudget, against a budget shared by the whole process; only then does Reader build
 * the tree, taking up the array lengths in the same order. What a draw takes stays held until the
 * RequestBuildBudget is destroyed, not until the tree is. Numbers are kept as text and converted
 * only when an as_ method is called.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"

namespace base {

std::string json_text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member && member->is_string() ? member->text : std::string();
}

}  // namespace base

namespace base::json {

// The early return leaves the default kind, Null, which is how a NaN comes to be written as null.
Value::Value(double d) {
  if (!std::isfinite(d)) return;
  kind = Kind::Number;
  text = fmt::format("{}", d);
  // A reader must still see a real number: 6.0 stays 6.0, not the integer 6.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
}

// Unlike the constructor from double, this adds no ".0": shortest(7.0) holds "7", which as_int64
// accepts, while Value(7.0) holds "7.0", which as_int64 refuses.
Value shortest(double d) {
  Value v;
  if (!std::isfinite(d)) return v;
  v.kind = Value::Kind::Number;
  v.text = fmt::format("{}", d);
  return v;
}

// Only the rounded text is kept: fixed(1.239, 2) holds "1.24", and as_double then gives 1.24, not
// the figure passed in.
Value fixed(double d, int decimals) {
  Value v;
  if (!std::isfinite(d)) return v;
  v.kind = Value::Kind::Number;
  v.text = fmt::format("{:.{}f}", d, decimals);
  return v;
}

// Names are not checked for duplicates here; with two equal names, find returns the first.
Value ordered(Members members) {
  Value v;
  v.kind = Value::Kind::Object;
  v.members = std::move(members);
  v.in_order = true;
  return v;
}

// The text is taken without a check, so the caller answers for its being valid JSON. Nothing can
// be looked up in such a value: find and the as_ methods return nothing for this kind.
Value written(std::string json_text) {
  Value v;
  v.kind = Value::Kind::Written;
  v.text = std::move(json_text);
  return v;
}

// The pointer leads into this value, so it lasts only as long as the member stays where it is.
// Members in given order are searched one by one, those of an Object through the map.
const Value* Value::find(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  if (in_order) {
    for (const auto& [key, item] : members)
      if (key == name) return &item;
    return nullptr;
  }
  auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

namespace {

// How far the number that starts at `pos` reaches, and whether it is one; a fault stops the
// reading where it lies.
struct NumberScan {
  std::size_t end = 0;
  bool ok = false;
};

// `pos` is a copy that the lambda moves along, so the caller's position stays put until it takes
// `end`. On a fault `end` is where the missing digit should have been: "1.x" gives end 2 and ok
// false.
NumberScan scan_number(std::string_view s, std::size_t pos) {
  const auto digits = [&] {
    const std::size_t from = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos - from;
  };
  if (pos < s.size() && s[pos] == '-') ++pos;
  // A leading zero ends the whole part. "01" therefore scans as the number "0" with end 1 and ok
  // true, and it is the callers that refuse the leftover "1".
  if (pos < s.size() && s[pos] == '0') {
    ++pos;
  } else if (digits() == 0) {
    return {pos, false};
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (digits() == 0) return {pos, false};
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (digits() == 0) return {pos, false};
  }
  return {pos, true};
}

// The conversion must use up the whole text, so "6.0" and "1e3" give nothing although their values
// are whole. A number too large for T gives nothing either, nor does a minus sign when T is
// unsigned.
template <class T>
std::optional<T> whole_number(const Value& v) {
  if (v.kind != Value::Kind::Number) return std::nullopt;
  T out{};
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (ec != std::errc() || end != v.text.data() + v.text.size()) return std::nullopt;
  return out;
}

void indent_into(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// The caller has already placed the cursor where the value begins; `level` is the depth of the
// line it begins on, so elements go to level + 1 and the closing bracket returns to level. Scalars
// and written values go to dump_into, so a written piece is not indented again.
void dump_pretty_into(const Value& v, std::string& out, int level) {
  if (v.kind == Value::Kind::Array) {
    if (v.array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v.array) {
      if (!first) out += ',';
      first = false;
      indent_into(out, level + 1);
      dump_pretty_into(item, out, level + 1);
    }
    indent_into(out, level);
    out += ']';
    return;
  }
  if (v.kind != Value::Kind::Object) {
    dump_into(out, v);
    return;
  }
  if (v.in_order ? v.members.empty() : v.object.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  auto member = [&](const std::string& name, const Value& item) {
    if (!first) out += ',';
    first = false;
    indent_into(out, level + 1);
    append_text(out, name);
    out += ": ";
    dump_pretty_into(item, out, level + 1);
  };
  if (v.in_order) {
    for (const auto& [name, item] : v.members) member(name, item);
  } else {
    for (const auto& [name, item] : v.object) member(name, item);
  }
  indent_into(out, level);
  out += '}';
}

// What the allocator hands out for a request of `n` bytes (glibc on 64 bits: a header of 8 bytes,
// 16-byte steps, 32 bytes at least).
constexpr std::size_t heap_chunk(std::size_t n) { return std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15}); }

// A text's own heap block; a short one lives inside its string.
constexpr std::size_t text_heap(std::size_t length) { return length < 16 ? 0 : heap_chunk(length + 1); }

// A member's map node beyond the value it holds: the tree's links and colour, and its name.
constexpr std::size_t kMemberBytes = heap_chunk(32 + sizeof(std::pair<const std::string, Value>)) - sizeof(Value);

// Where the string whose text starts at `from` ends: its closing quote, or the end of the text.
std::size_t closing_quote(std::string_view s, std::size_t from) {
  while (from < s.size() && s[from] != '"') from += s[from] == '\\' ? 2 : 1;
  // A backslash as the last character makes the step of two overshoot the end by one. Without the
  // cap, the lengths that reckon and the reader's reserve derive from this would run past the
  // text.
  return std::min(from, s.size());
}

// What a document's tree will take, and the number of elements of each array in the order their
// brackets open, so that the reader gives each array its room at once.
struct BuildPlan {
  std::size_t bytes = 0;
  std::vector<std::uint32_t> array_sizes;
};

// One pass over the text that counts what the reader would build, stopping once `limit` is
// passed. It checks nothing: on a valid document it counts exactly what the reader makes, on any
// other the reader stops at the first fault, before it has built more than was counted. A
// string's bytes are counted as written, which its escapes only shorten.
BuildPlan reckon(std::string_view s, std::size_t limit) {
  // When the limit stops the loop, the count is only what was reached so far and array_sizes is
  // incomplete. That does no harm in read_document, since a count above the limit is refused
  // before a Reader sees the plan.
  BuildPlan plan;
  struct Open {
    bool array = false;
    std::size_t slot = 0;  // in array_sizes
  };
  std::vector<Open> open;
  // Set after '{' and after a comma inside an object: the next string is then a member name, which
  // costs a map node, rather than a value of its own.
  bool name_next = false;
  const auto value_starts = [&] {
    // Each value is charged here once, whether it is a member, an element or the root. That is why
    // kMemberBytes leaves out sizeof(Value).
    plan.bytes += sizeof(Value);
    if (!open.empty() && open.back().array) ++plan.array_sizes[open.back().slot];
  };
  const auto run_of = [&](std::size_t i, auto&& in_run) {
    while (i < s.size() && in_run(s[i])) ++i;
    return i;
  };
  std::size_t i = 0;
  while (i < s.size() && plan.bytes <= limit) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t end = closing_quote(s, i + 1);
      const std::size_t length = end - i - 1;
      if (name_next) {
        plan.bytes += kMemberBytes + text_heap(length);
        name_next = false;
      } else {
        value_starts();
        plan.bytes += text_heap(length);
      }
      i = end + 1;
    } else if (c == '{' || c == '[') {
      // This must come before the push below: the new container counts as an element of the array
      // around it, not of itself.
      value_starts();
      // Deeper than the reader goes: it refuses the document there.
      if (open.size() > static_cast<std::size_t>(kMaxDepth)) break;
      // The slot is the index the size pushed next will get. For an object it is never read, as
      // `array` is false.
      open.push_back({c == '[', plan.array_sizes.size()});
      if (c == '[') plan.array_sizes.push_back(0);
      name_next = c == '{';
      ++i;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        if (open.back().array) {
          // The elements were charged one by one, so only the block's rounding is added. If they
          // came to 160 bytes, heap_chunk would give 176, and 16 would be added here.
          const std::uint32_t n = plan.array_sizes[open.back().slot];
          if (n > 0) plan.bytes += heap_chunk(n * sizeof(Value)) - n * sizeof(Value);
        }
        open.pop_back();
      }
      ++i;
    } else if (c == ',') {
      name_next = !open.empty() && !open.back().array;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The run is looser than a JSON number: "1-2" is one run and one value here. The reader
      // takes the 1 and then stops at the minus, so it builds no more than was counted.
      const std::size_t end = run_of(i, [](char d) {
        return (d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E';
      });
      value_starts();
      plan.bytes += text_heap(end - i);
      i = end;
    } else if (c >= 'a' && c <= 'z') {
      value_starts();
      i = run_of(i, [](char d) { return d >= 'a' && d <= 'z'; });
    } else {
      ++i;
    }
  }
  return plan;
}

class Reader {
 public:
  // The reader keeps a view of the text and a reference to the sizes, so both must outlive it, and
  // the sizes must come from reckon over this same text.
  Reader(std::string_view text, const std::vector<std::uint32_t>& array_sizes)
      : s_(text), array_sizes_(array_sizes) {}

  std::expected<Value, std::string> document() {
    skip_space();
    auto v = value(0);
    if (!v) return v;
    skip_space();
    if (pos_ != s_.size()) return fail("trailing characters");
    return v;
  }

  bool keep_order = false;  // objects come back as `ordered`, their members as written

 private:
  // The position is the current one, counted from 0, so callers move pos_ to the place they want
  // reported before they call this.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at byte {}", what, pos_));
  }

  void skip_space() {
    const char* p = s_.data() + pos_;
    const char* const end = s_.data() + s_.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    pos_ = static_cast<std::size_t>(p - s_.data());
  }

  // Moves on only when the word matches; a word cut short by the end of the text does not. What
  // follows is not looked at: "truex" yields true, and the x is refused by whoever reads on.
  bool take(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Expects pos_ on the value's first character, with white space already skipped.
  std::expected<Value, std::string> value(int depth) {
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      // The outermost bracket arrives with depth 0, so 128 levels may be open at once and the
      // 129th bracket is refused.
      if (depth >= kMaxDepth) return fail("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    if (take("true")) return Value(true);
    if (take("false")) return Value(false);
    if (take("null")) return Value();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("unexpected character");
  }

  // Called with pos_ on the '{'. After a comma the loop demands another name, so {"a":1,} fails
  // with "expected a member name".
  std::expected<Value, std::string> object(int depth) {
    ++pos_;
    Value out = keep_order ? ordered({}) : Value{Object{}};
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return out;
    }
    for (;;) {
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
      auto name = string();
      if (!name) return std::unexpected(name.error());
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      skip_space();
      // A duplicate is noticed only after its value has been read, so the message gives the
      // position behind that value: {"a":1,"a":2} is refused at byte 12.
      auto item = value(depth);
      if (!item) return item;
      // The name is moved only when it is new, so a duplicate can still be named.
      if (keep_order ? out.find(*name) != nullptr : !out.object.try_emplace(std::move(*name), std::move(*item)).second)
        return fail(fmt::format("duplicate member name `{}`", *name));
      if (keep_order) out.members.emplace_back(std::move(*name), std::move(*item));
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return out;
      }
      return fail("expected ',' or '}'");
    }
  }

  std::expected<Value, std::string> array(int depth) {
    ++pos_;
    Value out{Array{}};
    // The plan's count, which the text left cannot exceed on a document that reads at all.
    if (next_array_ < array_sizes_.size())
      out.array.reserve(std::min<std::size_t>(array_sizes_[next_array_], (s_.size() - pos_) / 2 + 1));
    // Must advance for every '[', empty arrays included, and before any nested value is read:
    // reckon gave out its slots in the order of the opening brackets, and one missed step would
    // give all later arrays the wrong room.
    ++next_array_;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return out;
    }
    for (;;) {
      skip_space();
      auto item = value(depth);
      if (!item) return item;
      out.array.push_back(std::move(*item));
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return out;
      }
      return fail("expected ',' or ']'");
    }
  }

  // The digits are kept as written, with no loss of precision and no range check: 1e400 reads
  // without error, and only as_double then returns nothing.
  std::expected<Value, std::string> number() {
    const std::size_t start = pos_;
    const NumberScan scan = scan_number(s_, pos_);
    pos_ = scan.end;
    if (!scan.ok) return fail("invalid number");
    Value v;
    v.kind = Value::Kind::Number;
    v.text = std::string(s_.substr(start, pos_ - start));
    return v;
  }

  std::expected<unsigned, std::string> hex4() {
    if (pos_ + 4 > s_.size()) return fail("invalid escape");
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
    // The test of `end` catches digits that stop early: "12G4" converts as 12 without an error but
    // ends after two characters.
    if (ec != std::errc() || end != s_.data() + pos_ + 4) return fail("invalid escape");
    pos_ += 4;
    return v;
  }

  // Called with pos_ on the opening quote; on success pos_ is just behind the closing one.
  std::expected<std::string, std::string> string() {
    ++pos_;
    std::string out;
    // Room for the text as written, which its escapes only shorten: the string is made once.
    out.reserve(closing_quote(s_, pos_) - pos_);
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        ++pos_;
        // A backslash that ends the text leaves the loop and is reported as an unterminated
        // string.
        if (pos_ >= s_.size()) break;
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            unsigned cp = *hi;
            // A low surrogate may only come second, so one met here has no partner.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("unpaired surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!take("\\u")) return fail("unpaired surrogate");
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("unpaired surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            base::append_utf8(out, cp);
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain ASCII is copied at once: most strings are nothing else.
        const char* const from = s_.data() + pos_;
        const char* const end = s_.data() + s_.size();
        // Starts one further on, as `c` has passed the same tests already; the run is thus at
        // least one byte long and the loop always moves forward.
        const char* p = from + 1;
        for (; p < end; ++p) {
          const unsigned char d = static_cast<unsigned char>(*p);
          if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
        }
        out.append(from, static_cast<std::size_t>(p - from));
        pos_ += static_cast<std::size_t>(p - from);
        continue;
      }
      const std::size_t len = base::utf8_sequence_length(s_, pos_);
      // Zero has to stop the reading here, for adding it to pos_ would repeat the same byte
      // forever.
      if (len == 0) return fail("invalid UTF-8");
      out.append(s_.substr(pos_, len));
      pos_ += len;
    }
    return fail("unterminated string");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  const std::vector<std::uint32_t>& array_sizes_;
  std::size_t next_array_ = 0;
};

// The mutex guards all of these fields. `used` is the sum of what the budgets of all threads hold.
struct SharedBudget {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t capacity = kSharedBuildBudget;
  std::chrono::milliseconds wait = kSharedBuildWait;
  std::size_t used = 0;
  std::deque<std::uint64_t> line;  // the waiting draws' tickets, oldest first
  std::uint64_t next_ticket = 0;
};

SharedBudget& shared_budget() {
  static SharedBudget budget;
  return budget;
}

// The innermost budget of this thread; those around it are reached through outer_.
thread_local RequestBuildBudget* thread_budget = nullptr;

}  // namespace

struct BudgetAccess {
  static bool holds_any(const RequestBuildBudget* b) {
    for (; b; b = b->outer_)
      if (b->held_ > 0) return true;
    return false;
  }
  // Raises what `b` holds to `cost`, waiting in line for room; false when none came in time.
  static bool raise(RequestBuildBudget& b, std::size_t cost) {
    // Only the growth is drawn. A request holding 10 MiB that reads a document of 25 MiB draws 15
    // more; a later one of 5 MiB draws nothing, and the 25 stay held.
    if (cost <= b.held_) return true;
    SharedBudget& s = shared_budget();
    std::unique_lock lock(s.mutex);
    const std::size_t more = cost - b.held_;
    const std::uint64_t ticket = s.next_ticket++;
    s.line.push_back(ticket);
    // Only the front ticket may draw, so a small document behind a large one waits too and cannot
    // keep it from its turn. The last condition lets a 40 MiB document through a 32 MiB budget
    // once nobody else holds anything; `used` then exceeds `capacity`, and others wait until it
    // falls.
    const bool got = s.changed.wait_for(lock, s.wait, [&] {
      // A request that alone holds anything may take what it needs: nobody else is waiting on it.
      return s.line.front() == ticket && (s.used + more <= s.capacity || s.used == b.held_);
    });
    // The ticket leaves the line on a timeout as well; if it stayed at the front, no later draw
    // could succeed.
    s.line.erase(std::find(s.line.begin(), s.line.end(), ticket));
    if (got) {
      s.used += more;
      b.held_ = cost;
    }
    lock.unlock();
    // The next in line may fit now, or be first.
    s.changed.notify_all();
    return got;
  }

  static void give_back(RequestBuildBudget& b) {
    if (b.held_ == 0) return;
    SharedBudget& s = shared_budget();
    {
      std::lock_guard lock(s.mutex);
      s.used -= b.held_;
    }
    b.held_ = 0;
    // All waiters are woken because only the front one can go on, and notify_one might pick
    // another, which would just sleep again.
    s.changed.notify_all();
  }

  static std::expected<void, std::string> admit(std::size_t cost, std::size_t text_bytes) {
    RequestBuildBudget* b = thread_budget;
    // Recorded before the checks, so refused documents count as well. For one past the document
    // limit, `cost` is only the count at which reckon stopped.
    if (b) b->largest_ = std::max(b->largest_, cost);
    const auto refuse = [&](BuildRefusal why, std::string_view text) -> std::expected<void, std::string> {
      // Only the first refusal is kept; later ones still return their text but leave the record as
      // it is.
      if (b && b->refusal_ == BuildRefusal::none) {
        b->refusal_ = why;
        b->refused_bytes_ = text_bytes;
      }
      return std::unexpected(std::string(text));
    };
    // Tested first, so a document that can never be read does not wait in line. This limit holds
    // on threads without a budget too, which otherwise draw nothing.
    if (cost > kDocumentBudget) return refuse(BuildRefusal::too_large, kDocumentTooLargeText);
    if (b && cost >= kUnsharedBelow && !raise(*b, cost)) return refuse(BuildRefusal::busy, kBuildBusyText);
    return {};
  }
};

// outer_ takes the previous budget before the body replaces it. Budgets must therefore be
// destroyed on the thread that made them, in reverse order, or thread_budget would point to the
// wrong one.
RequestBuildBudget::RequestBuildBudget() : outer_(thread_budget) { thread_budget = this; }

RequestBuildBudget::~RequestBuildBudget() {
  BudgetAccess::give_back(*this);
  thread_budget = outer_;
}

bool this_thread_holds_build_budget() { return BudgetAccess::holds_any(thread_budget); }

void set_shared_build_budget_for_tests(std::size_t bytes, std::chrono::milliseconds wait) {
  SharedBudget& s = shared_budget();
  {
    std::lock_guard lock(s.mutex);
    s.capacity = bytes;
    s.wait = wait;
  }
  // Waiting draws test again with the new capacity, but a wait already begun keeps its old
  // deadline.
  s.changed.notify_all();
}

void reset_shared_build_budget_for_tests() { set_shared_build_budget_for_tests(kSharedBuildBudget, kSharedBuildWait); }

SharedBuildUse shared_build_use() {
  SharedBudget& s = shared_budget();
  std::lock_guard lock(s.mutex);
  return SharedBuildUse{s.used, s.line.size()};
}

// With the largest possible limit the count is not cut short by size, only by nesting that is too
// deep.
std::size_t build_cost(std::string_view text) { return reckon(text, std::numeric_limits<std::size_t>::max()).bytes; }

std::optional<std::int64_t> Value::as_int64() const { return whole_number<std::int64_t>(*this); }
std::optional<std::uint64_t> Value::as_uint64() const { return whole_number<std::uint64_t>(*this); }
std::optional<double> Value::as_double() const {
  if (kind != Kind::Number) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool is_number_text(std::string_view text) {
  const NumberScan scan = scan_number(text, 0);
  // A good start is not enough: "01" scans well but ends at 1 of 2 characters, so it is no number.
  return scan.ok && scan.end == text.size();
}

std::string dump_pretty(const Value& v) {
  std::string out;
  dump_pretty_into(v, out, 0);
  return out;
}

namespace {

std::expected<Value, std::string> read_document(std::string_view text, bool keep_order) {
  const BuildPlan plan = reckon(text, kDocumentBudget);
  // Must come before the reader, which starts allocating at once. What was drawn stays with the
  // thread's budget even when the reading then fails.
  if (auto admitted = BudgetAccess::admit(plan.bytes, text.size()); !admitted) return std::unexpected(std::move(admitted.error()));
  Reader reader(text, plan.array_sizes);
  reader.keep_order = keep_order;
  return reader.document();
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) { return read_document(text, false); }

std::expected<Value, std::string> parse_ordered(std::string_view text) { return read_document(text, true); }

}  // namespace base::json
