/*
 * Orders log records in memory by the rules SQLite applies to the same values. sort_before takes
 * the column's value from each record, compares the empty flags, then the values, and lets
 * seq_before settle ties. The functions keep no state, and two equal records come before each
 * other in neither direction, which a sort's comparator needs.
 */
#include "access_log/log_keys.h"

#include <algorithm>
#include <cstring>

namespace access_log {
namespace {

// Integers and reals share a rank, so 2 and 2.5 are compared as numbers and not by type.
int type_rank(const db::Value& v) {
  switch (v.type) {
    case db::Value::Type::Null:
      return 0;
    case db::Value::Type::Integer:
    case db::Value::Type::Real:
      return 1;
    case db::Value::Type::Text:
      return 2;
    case db::Value::Type::Blob:
      return 3;
  }
  return 0;
}

double number(const db::Value& v) { return v.type == db::Value::Type::Integer ? static_cast<double>(v.i) : v.r; }

// Works on unsigned bytes, so those above 127 sort after ASCII, as memcmp has them in the other
// branch.
unsigned char folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int compare_bytes(const std::string& a, const std::string& b, bool nocase) {
  const std::size_t n = std::min(a.size(), b.size());
  if (nocase) {
    for (std::size_t i = 0; i < n; ++i)
      if (folded(a[i]) != folded(b[i])) return folded(a[i]) < folded(b[i]) ? -1 : 1;
  } else if (n > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
  }
  // With the shared bytes equal, the shorter text comes first: "ab" before "abc".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int compare_ints(std::int64_t a, std::int64_t b) { return a == b ? 0 : a < b ? -1 : 1; }

// The comparison "(value='')" or "(value=0)" sorts by: NULL, false, true.
int empty_flag(const db::Value& v, SortColumn column) {
  if (v.is_null()) return -1;
  if (column == SortColumn::user) {
    if (v.type == db::Value::Type::Integer) return v.i == 0;
    if (v.type == db::Value::Type::Real) return v.r == 0;
    return 0;
  }
  return v.type == db::Value::Type::Text && v.s.empty();
}

const db::Value& value_of(const LogRecord& r, SortColumn column) {
  switch (column) {
    case SortColumn::time:
      return r.time;
    case SortColumn::door:
      return r.door;
    case SortColumn::name:
      return r.name;
    case SortColumn::user:
      return r.user;
    case SortColumn::seq:
      break;
  }
  return r.rec;
}

}  // namespace

int compare_values(const db::Value& a, const db::Value& b, bool nocase) {
  const int ta = type_rank(a), tb = type_rank(b);
  if (ta != tb) return ta < tb ? -1 : 1;
  switch (ta) {
    case 1:
      // Two integers skip the conversion to double, which would make 9007199254740993 equal to
      // 9007199254740992.
      if (a.type == db::Value::Type::Integer && b.type == db::Value::Type::Integer) return compare_ints(a.i, b.i);
      return number(a) == number(b) ? 0 : number(a) < number(b) ? -1 : 1;
    case 2:
      return compare_bytes(a.s, b.s, nocase);
    case 3:
      return compare_bytes(a.s, b.s, false);
    default:
      return 0;
  }
}

bool seq_before(const LogRecord& a, const LogRecord& b) {
  if (const int c = compare_values(a.rec, b.rec); c != 0) return c < 0;
  if (a.src != b.src) return a.src < b.src;
  return a.id < b.id;
}

SortColumn sort_column(std::string_view order) {
  if (order == "date" || order == "time") return SortColumn::time;
  if (order == "door") return SortColumn::door;
  if (order == "name") return SortColumn::name;
  if (order == "user_no") return SortColumn::user;
  // An unknown or empty order falls back to the log's own.
  return SortColumn::seq;
}

// A NULL has the flag -1, so it does not count as empty here.
bool empty_value(const LogRecord& r, SortColumn column) { return empty_flag(value_of(r, column), column) == 1; }

bool sort_before(const LogRecord& a, const LogRecord& b, SortColumn column, bool descending) {
  // Descending swaps the arguments; negating the result would put equal records before each other.
  if (column == SortColumn::seq) return descending ? seq_before(b, a) : seq_before(a, b);
  if (column == SortColumn::time) {
    if (const int c = compare_values(a.time, b.time); c != 0) return descending ? c > 0 : c < 0;
    return descending ? seq_before(b, a) : seq_before(a, b);
  }
  const db::Value& va = value_of(a, column);
  const db::Value& vb = value_of(b, column);
  // The flag ignores the direction: positions NULL, 0, 5, 9 come out as NULL, 5, 9, 0 ascending
  // and NULL, 9, 5, 0 descending.
  if (const int ea = empty_flag(va, column), eb = empty_flag(vb, column); ea != eb) return ea < eb;
  if (const int c = compare_values(va, vb, column != SortColumn::user); c != 0) return descending ? c > 0 : c < 0;
  return seq_before(a, b);
}

}  // namespace access_log
