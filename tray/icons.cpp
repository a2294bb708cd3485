/*
 * Supplies the tray icon pictures from PNG data built into the program. A state is mapped to a
 * kind and a stored size, the two form a name such as "normal_20", and the entry with that name is
 * decoded to RGBA pixels. Every kind needs an entry in every size of kSizes, as a missing one
 * aborts the program.
 */
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "menu.h"

namespace tray {
namespace {

struct EmbeddedIcon {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

#include "tray_icons.inc"

constexpr int kSizes[] = {16, 20, 24, 32};

const char* kind_name(IconKind kind) {
  switch (kind) {
    case IconKind::Normal: return "normal";
    case IconKind::Attention: return "attention";
    case IconKind::Problem: return "problem";
    case IconKind::Stopped: return "stopped";
  }
  return "normal";
}

platform::IconImage decode_png(const EmbeddedIcon& icon) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The images are part of the program: one that does not decode is a build fault.
  if (!png_image_begin_read_from_memory(&image, icon.bytes, icon.size)) std::abort();
  image.format = PNG_FORMAT_RGBA;
  platform::IconImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // PNG_IMAGE_SIZE depends on the format, so RGBA must be set before: 16 by 16 pixels need 1024
  // bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) std::abort();
  out.name = icon.name;
  return out;
}

}  // namespace

platform::IconImage tray_icon_image(IconKind kind, int wanted) {
  // Takes the smallest stored size that is not below wanted, so 17 gives 20; above 32 the largest
  // is used.
  int size = 32;
  for (int s : kSizes) {
    if (s >= wanted) {
      size = s;
      break;
    }
  }
  const std::string name = fmt::format("{}_{}", kind_name(kind), size);
  for (const auto& icon : embedded_icons)
    if (name == icon.name) return decode_png(icon);
  std::abort();
}

platform::IconImage tray_icon_for_state(const TrayState& state, int small_icon_size) {
  return tray_icon_image(icon_kind(state), std::max(small_icon_size, 16));
}

}  // namespace tray
