/*
 * Inflates the input piece by piece through a fixed buffer and returns the result only if the
 * stream ended exactly where the input did.
 */
#include "support/gunzip.h"

#include <zlib.h>

namespace testing_support {

std::string gunzip(const std::string& gz) {
  z_stream z{};
  // 15 allows the largest window; the added 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<not gzip>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buffer[65536];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (r == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return r == Z_STREAM_END && z.avail_in == 0 ? out : "<not gzip>";
}

}  // namespace testing_support
