#include "api/context.h"

namespace api {

std::string_view HttpRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

base::IoStatus RequestContext::answer(std::string_view status, std::string_view content_type, std::string_view body,
                                     std::string_view extra_headers) const {
  return http::write_response(write, status, content_type, body, extra_headers);
}

std::optional<std::int64_t> RequestContext::actor() const {
  if (!session) return std::nullopt;
  return session->principal.id;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace api
