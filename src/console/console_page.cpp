/*
 * Assembles the console page in memory from the embedded files and keeps it, plain and gzipped,
 * for the life of the process. build_index_page expands the part lines of the template;
 * console_page then puts the script into the workbench view, the view into the index page, and
 * fills in the brand. Each stage is held in a function-local static, which C++ initialises once
 * even when several threads ask at the same time.
 */
#include "console/console_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/strings.h"
#include "console/ui_files.h"
#include "zip/gzip.h"

namespace console {
namespace {

constexpr const char* kUnknownPartText = "index.html 用到的檔案沒有列在 INDEX_PARTS";

// `from` must not be empty: an empty text is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search goes on after the inserted text, so a replacement that contains `from` itself is
    // not expanded again.
    at += to.size();
  }
  return text;
}

std::string_view workbench_view_template() { return ui_file(kWorkbenchViewName).value_or(std::string_view()); }
std::string_view workbench_script() { return ui_file(kWorkbenchScriptName).value_or(std::string_view()); }

}  // namespace

std::string assemble_parts(std::string_view template_text, const PartLookup& lookup) {
  std::string out;
  out.reserve(1 << 20);
  std::size_t start = 0;
  while (start < template_text.size()) {
    std::size_t end = template_text.find('\n', start);
    // The line keeps its line feed; a last line without one runs to the end of the text.
    end = end == std::string_view::npos ? template_text.size() : end + 1;
    const std::string_view line = template_text.substr(start, end - start);
    const std::string_view t = base::trim_space(line);
    // The length test stops prefix and suffix from sharing a space. "<!-- PART -->" has 13
    // characters and passes both of the other tests, but 13 - 10 - 4 would wrap around in the name
    // length below.
    if (t.size() >= kPartLinePrefix.size() + kPartLineSuffix.size() && t.starts_with(kPartLinePrefix) &&
        t.ends_with(kPartLineSuffix)) {
      const std::string_view name =
          t.substr(kPartLinePrefix.size(), t.size() - kPartLinePrefix.size() - kPartLineSuffix.size());
      const std::optional<std::string_view> text = lookup(name);
      if (!text) {
        // The template and the table are compiled in together: this is a fault of the build.
        std::fprintf(stderr, "%s\n", kUnknownPartText);
        std::abort();
      }
      // The line's own line feed is dropped with it, so a part that does not end in one runs into
      // the next line.
      out += *text;
    } else {
      out += line;
    }
    start = end;
  }
  return out;
}

std::optional<std::string_view> ui_file(std::string_view name) {
  const auto& files = ui_files();
  // The binary search relies on ui_files being sorted by name. It gives the first name not less
  // than the one asked for, hence the equality check after it.
  auto it = std::lower_bound(files.begin(), files.end(), name, [](const UiFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->text;
}

std::string_view index_part(std::string_view name) {
  if (std::find(INDEX_PARTS.begin(), INDEX_PARTS.end(), name) == INDEX_PARTS.end()) return {};
  return ui_file(name).value_or(std::string_view());
}

const std::string& build_index_page() {
  static const std::string page = assemble_parts(ui_file(kIndexTemplateName).value_or(std::string_view()),
                                                 [](std::string_view name) -> std::optional<std::string_view> {
                                                   // An embedded file that is not listed in INDEX_PARTS
                                                   // is treated as unknown, which makes assemble_parts
                                                   // stop the program.
                                                   if (std::find(INDEX_PARTS.begin(), INDEX_PARTS.end(), name) ==
                                                       INDEX_PARTS.end())
                                                     return std::nullopt;
                                                   return ui_file(name);
                                                 });
  return page;
}

std::string apply_brand_template(std::string_view page) {
  return replace_all(replace_all(replace_all(std::string(page), "{{BRAND}}", kBrandName), "{{TAGLINE}}", kBrandTagline),
                     "{{ICON}}", kIconLink);
}

const std::string& console_page() {
  static const std::string page = [] {
    const std::string view = replace_all(std::string(workbench_view_template()), kWorkbenchScriptMarker, workbench_script());
    // With the brand last, placeholders inside the parts, the view and the script are filled in
    // too.
    return apply_brand_template(replace_all(build_index_page(), kWorkbenchMarker, view));
  }();
  return page;
}

// A failed compression leaves an empty string, which console_page_route takes as a sign to send
// the plain page.
const std::string& console_page_gzipped() {
  // Once per process, so at the default level: it is sent on every load of the console.
  static const std::string page = zip::gzip_bytes(console_page()).value_or(std::string());
  return page;
}

}  // namespace console
