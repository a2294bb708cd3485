// Standard streams for one verb run, kept in temporary files the test reads back.
#pragma once

#include <cstdio>
#include <string>

#include "cli/dispatcher.h"

namespace testing_support {

class CapturedIo {
 public:
  explicit CapturedIo(const std::string& input = {});
  ~CapturedIo();
  CapturedIo(const CapturedIo&) = delete;
  CapturedIo& operator=(const CapturedIo&) = delete;

  cli::Io& io() { return io_; }
  std::string out() const { return read_all(io_.out); }
  std::string err() const { return read_all(io_.err); }

 private:
  static std::string read_all(std::FILE* f);
  cli::Io io_;
};

}  // namespace testing_support
