#include "http/encoding.h"

#include <string>

#include "base/parse.h"
#include "base/strings.h"
#include "zip/gzip.h"

namespace http {
namespace {

constexpr std::string_view kTextTypes[] = {"application/json", "text/", "application/javascript"};

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  for (std::string_view rest = accept_encoding; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view name = base::trim_ascii(item.substr(0, semicolon));
    if (!base::iequals_ascii(name, "gzip") && !base::iequals_ascii(name, "x-gzip")) continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string_view param = base::trim_ascii(item.substr(semicolon + 1));
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return true;
    const auto weight = base::parse_f64(base::trim_ascii(param.substr(2)));
    return !weight || *weight > 0;
  }
  return false;
}

bool worth_compressing(std::string_view content_type, std::size_t body_size) {
  if (body_size < kCompressFrom) return false;
  for (std::string_view type : kTextTypes)
    if (content_type.starts_with(type)) return true;
  return false;
}

base::IoStatus write_encoded_response(const WriteAll& write_all, bool gzip, std::string_view status,
                                      std::string_view content_type, std::string_view body,
                                      std::string_view extra_headers) {
  if (gzip && worth_compressing(content_type, body.size()))
    if (auto packed = zip::gzip_bytes(body, kAnswerGzipLevel))
      return write_gzipped_response(write_all, status, content_type, *packed, extra_headers);
  return write_response(write_all, status, content_type, body, extra_headers);
}

base::IoStatus write_gzipped_response(const WriteAll& write_all, std::string_view status, std::string_view content_type,
                                      std::string_view gzipped, std::string_view extra_headers) {
  return write_response(write_all, status, content_type, gzipped, std::string(extra_headers) + std::string(kGzipHeaderLines));
}

}  // namespace http
