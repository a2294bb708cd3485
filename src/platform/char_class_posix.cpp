#include <locale.h>
#include <wctype.h>

#include "platform/char_class.h"

namespace platform {

bool is_unicode_alnum(char32_t c) {
  // The C.UTF-8 locale carries the full Unicode classes whatever the process's own locale is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace platform
