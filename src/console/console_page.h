// The console page: one HTML page assembled once per process from the files under ui/, with
// the brand filled in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/ui_files.h"

namespace console {

inline constexpr std::string_view kIndexTemplateName = "ui/index.html";
inline constexpr std::string_view kPartLinePrefix = "<!-- PART ";
inline constexpr std::string_view kPartLineSuffix = " -->";
inline constexpr std::string_view kWorkbenchMarker = "<!-- ATTENDANCE_WORKBENCH -->";
inline constexpr std::string_view kWorkbenchScriptMarker = "{{WORKBENCH_SCRIPT}}";
// The attendance workbench's view template (holding the script marker) and its script.
inline constexpr std::string_view kWorkbenchViewName = "ui/workbench_view.html";
inline constexpr std::string_view kWorkbenchScriptName = "ui/workbench.js";
inline constexpr std::string_view kBrandName = "Orvi Access";
inline constexpr std::string_view kBrandTagline = "智慧門禁與人員管理";
// The page icon, carried in the page itself: the login page is read before any session, and an
// icon at an address of its own would be refused there.
inline constexpr std::string_view kIconLink =
    "<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAHUlEQVR42mNQ"
    "TX79nxLMMEwNwAVGDRhZBoywvAAAtVS7/+ZdFyUAAAAASUVORK5CYII=\">";

// Replaces each part line of `template_text` (a line that, trimmed, is "<!-- PART name -->")
// by the text of `name` as `lookup` finds it, line feed included. An unknown name stops the
// program: the template and the table are fixed at build time.
using PartLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
std::string assemble_parts(std::string_view template_text, const PartLookup& lookup);

// The index page: the compiled-in template with every part in place; built on first use.
const std::string& build_index_page();

// "{{BRAND}}", "{{TAGLINE}}" and "{{ICON}}" filled in.
std::string apply_brand_template(std::string_view page);

// The page served at GET /: the index page with the attendance workbench view in place of its
// marker line and the brand applied last; built on first use.
const std::string& console_page();
// The same page as one gzip member, for browsers that take it; built on first use.
const std::string& console_page_gzipped();

// The text of one INDEX_PARTS entry (empty for a name outside the table).
std::string_view index_part(std::string_view name);

}  // namespace console
