// JSON values: the compact writer of every answer built as values (object members in ascending
// byte order of their names, or in the order given for an answer whose member order is fixed),
// the one text escaper, and the strict reader of request bodies. base/json_writer.h writes
// straight into a text without building values first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

namespace json {
struct Value;
}

// The member as text; empty when it is missing or not a string (or the value is no object).
std::string json_text_member(const json::Value& value, std::string_view name);

}  // namespace base

namespace base::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;  // byte order; found by a view without a copy
using Members = std::vector<std::pair<std::string, Value>>;  // written in this order

struct Value {
  // Written: a value whose JSON text is written already, copied into the output as it stands
  // (what the reader never builds).
  enum class Kind { Null, Bool, Number, String, Array, Object, Written };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // the number's JSON text, the string's content, or the written value's text
  Array array;
  Object object;
  Members members;        // the members of an object written in the order given
  bool in_order = false;  // which of the two holds the object's members

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind(Kind::Bool), boolean(b) {}
  Value(int n) : Value(static_cast<long long>(n)) {}
  Value(long n) : Value(static_cast<long long>(n)) {}
  Value(long long n) : kind(Kind::Number), text(std::to_string(n)) {}
  Value(unsigned n) : Value(static_cast<unsigned long long>(n)) {}
  Value(unsigned long n) : Value(static_cast<unsigned long long>(n)) {}
  Value(unsigned long long n) : kind(Kind::Number), text(std::to_string(n)) {}
  Value(double d);  // shortest text that reads back the same, always with a decimal point or an exponent; NaN and infinities write null
  Value(const char* s) : kind(Kind::String), text(s) {}
  Value(std::string s) : kind(Kind::String), text(std::move(s)) {}
  Value(std::string_view s) : kind(Kind::String), text(s) {}
  Value(Array a) : kind(Kind::Array), array(std::move(a)) {}
  Value(Object o) : kind(Kind::Object), object(std::move(o)) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  // Member of an object, or null when missing or not an object.
  const Value* find(std::string_view name) const;
  // Numbers that fit the type exactly.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  std::optional<double> as_double() const;
};

// A number written with exactly `decimals` decimals ("7.50"); null when not finite.
Value fixed(double d, int decimals);

// The shortest text that reads back the same, a whole number without a decimal point (7, 0.5),
// for answers that write their figures so; null when not finite.
Value shortest(double d);

// An object whose members are written in the order given: {"ok":true,"id":4,"msg":"…"}.
Value ordered(Members members);

// A value written already as JSON text ("[1,2]", "{…}"): long pieces go into a value unparsed.
Value written(std::string json_text);

// How texts are escaped. Every form gives quote and backslash a backslash and writes the other
// characters below U+0020 as \u00xx (lower-case hex) unless it names them; everything else,
// multi-byte characters included, is copied as it is.
enum class TextEscape {
  answer,    // names none
  list,      // the list answers of stored records: tab and line feed as \t and \n, carriage return dropped
  document,  // stored documents whose bytes are hashed: \b \t \n \f \r
};

// The one escaper: appends the text in double quotes.
void append_text(std::string& out, std::string_view text, TextEscape escape = TextEscape::answer);

// Whose order an object's members are written in: the value's own (byte order for an Object,
// the order given for `ordered`), or byte order of their names for both, as the stored documents
// whose bytes are hashed write them.
enum class MemberOrder { as_given, byte_order };

// Compact text: no spaces; members in key order, or in their given order for `ordered`.
std::string dump(const Value& v, TextEscape escape = TextEscape::answer, MemberOrder order = MemberOrder::as_given);
// The same, appended to `out`.
void dump_into(std::string& out, const Value& v, TextEscape escape = TextEscape::answer,
               MemberOrder order = MemberOrder::as_given);

// The text of a file that people may read: two spaces of indentation per level, one member or
// element per line, a blank after each colon, {} and [] when empty, no final line break.
std::string dump_pretty(const Value& v);

// A JSON number as the reader takes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_text(std::string_view text);

inline constexpr int kMaxDepth = 128;

// What reading may build. A parsed tree costs many times its text (every value about 150 bytes,
// an object member some 80 more, "[0,0,…]" seventy times its text), so the reader reckons what a
// document will build before it builds anything and refuses one that would take more than
// kDocumentBudget: the costliest document the console can send (a workbench batch that fills its
// 16 MiB body cap with four shifts a day of four segments and eight breaks each) takes about 175
// MiB, a 16 MiB "[0,0,…]" more than a gigabyte.
inline constexpr std::size_t kDocumentBudget = std::size_t{256} << 20;
inline constexpr std::string_view kDocumentTooLargeText = "送出的資料內容過多，超過伺服器一次能讀取的量；沒有任何變更";
// The same of a document the server keeps itself, which no sender can make smaller.
inline constexpr std::string_view kStoredTooLargeText = "伺服器保存的資料過大，超過一次能讀取的量，無法完成這項操作；沒有任何變更";

// While a request runs, its thread holds a RequestBuildBudget: the documents read on that thread
// draw what they build from one budget that all requests share, and keep it until the request
// ends, since a handler keeps its tree while it works. A request holds as much as its largest
// document took, not the sum: documents read one after another are dropped one after another. A
// document that does not fit waits its turn (first come, first served) at most the shared wait,
// then is refused; one larger than the whole shared budget is read only while no other request
// holds any of it. Documents that build less than kUnsharedBelow draw nothing.
inline constexpr std::size_t kSharedBuildBudget = std::size_t{32} << 20;
inline constexpr std::size_t kUnsharedBelow = std::size_t{256} << 10;
inline constexpr std::chrono::milliseconds kSharedBuildWait{30000};
inline constexpr std::string_view kBuildBusyText = "伺服器正在讀取其他大量資料，請稍後重試；沒有任何變更";

// Why reading a document was refused for what it would build.
enum class BuildRefusal { none, too_large, busy };

class RequestBuildBudget {
 public:
  RequestBuildBudget();
  ~RequestBuildBudget();  // gives back what the request held
  RequestBuildBudget(const RequestBuildBudget&) = delete;
  RequestBuildBudget& operator=(const RequestBuildBudget&) = delete;

  // The first refusal of a document read on this thread since the budget was taken, and the
  // length of that document's text.
  BuildRefusal refusal() const { return refusal_; }
  std::size_t refused_bytes() const { return refused_bytes_; }
  // What the largest document read so far took, whether it drew from the shared budget or not.
  std::size_t largest() const { return largest_; }

 private:
  friend struct BudgetAccess;
  RequestBuildBudget* outer_ = nullptr;
  std::size_t held_ = 0;
  std::size_t largest_ = 0;
  BuildRefusal refusal_ = BuildRefusal::none;
  std::size_t refused_bytes_ = 0;
};

// Whether a document read on this thread holds any of the shared budget now: such a thread must
// not wait for another request's reading, which may be waiting for that room.
bool this_thread_holds_build_budget();

// Tests: the shared budget's size and wait, what all requests hold of it now and how many wait.
void set_shared_build_budget_for_tests(std::size_t bytes, std::chrono::milliseconds wait);
void reset_shared_build_budget_for_tests();
struct SharedBuildUse {
  std::size_t held = 0;
  std::size_t waiting = 0;
};
SharedBuildUse shared_build_use();

// The bytes the tree of `text` would take, reckoned without building it (an upper bound).
std::size_t build_cost(std::string_view text);

// Strict reading: one value with optional white space around it and nothing after; a name that
// occurs twice in one object, nesting deeper than kMaxDepth, control characters inside strings,
// invalid UTF-8 and unpaired surrogate escapes are refused with a message, and so is a document
// refused for what it would build (kDocumentTooLargeText or kBuildBusyText, nothing built).
std::expected<Value, std::string> parse(std::string_view text);
// As parse, but every object comes back as `ordered`, its members in the order written; each
// name is sought among those before it, which suits small documents.
std::expected<Value, std::string> parse_ordered(std::string_view text);

}  // namespace base::json
