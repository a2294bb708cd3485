// Compressed answers: a client that says it takes gzip (Accept-Encoding) gets text answers of a
// few KiB and more gzip-compressed, with Content-Encoding and Vary lines after the fixed header
// set; every other answer, and every answer to a client that does not ask, goes out as it is.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/io_error.h"
#include "http/answers.h"

namespace http {

// Below this many bytes the header lines cost about what compression saves.
inline constexpr std::size_t kCompressFrom = 4096;
// zlib's fastest level: answers are compressed while the client waits, and JSON and HTML shrink
// about as much at it as at the default.
inline constexpr int kAnswerGzipLevel = 1;
inline constexpr std::string_view kGzipHeaderLines = "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";

// Whether an Accept-Encoding value takes gzip: a "gzip" or "x-gzip" coding (any case) whose
// weight is not 0. "*" is not taken for it.
bool accepts_gzip(std::string_view accept_encoding);

// Text (JSON, HTML, CSS, JavaScript, plain text, CSV) of kCompressFrom bytes or more.
bool worth_compressing(std::string_view content_type, std::size_t body_size);

// write_response, with the body compressed when `gzip` and the answer is worth it; a body that
// cannot be compressed goes out as it is.
base::IoStatus write_encoded_response(const WriteAll& write_all, bool gzip, std::string_view status,
                                      std::string_view content_type, std::string_view body,
                                      std::string_view extra_headers = {});

// write_response of a body compressed beforehand (a gzip member), with the encoding's lines.
base::IoStatus write_gzipped_response(const WriteAll& write_all, std::string_view status, std::string_view content_type,
                                      std::string_view gzipped, std::string_view extra_headers = {});

}  // namespace http
