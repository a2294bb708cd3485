/*
 * Backs a verb's three streams with temporary files: input is written and rewound beforehand,
 * output can be read back repeatedly.
 */
#include "support/captured_io.h"

namespace testing_support {

CapturedIo::CapturedIo(const std::string& input) {
  io_.in = std::tmpfile();
  io_.out = std::tmpfile();
  io_.err = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), io_.in);
  std::rewind(io_.in);
}

CapturedIo::~CapturedIo() {
  std::fclose(io_.in);
  std::fclose(io_.out);
  std::fclose(io_.err);
}

std::string CapturedIo::read_all(std::FILE* f) {
  std::fflush(f);
  long end = std::ftell(f);
  std::string text(static_cast<std::size_t>(end < 0 ? 0 : end), '\0');
  std::rewind(f);
  std::size_t n = std::fread(text.data(), 1, text.size(), f);
  text.resize(n);
  // Back to the end, so that later output appends and the next ftell gives the full length.
  std::fseek(f, 0, SEEK_END);
  return text;
}

}  // namespace testing_support
