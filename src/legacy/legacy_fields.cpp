#include "legacy/legacy_fields.h"

#include "base/strings.h"
#include "text/big5.h"

namespace legacy {
namespace {

constexpr std::size_t kRegistryValueBytes = 520;

}  // namespace

std::uint16_t read_u16_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::string read_utf16_field(std::string_view bytes, std::size_t start, std::size_t width) {
  if (start >= bytes.size()) return {};
  const std::size_t end = start + width;
  std::size_t at = start;
  while (at + 2 <= end && at + 2 <= bytes.size() && read_u16_le(bytes, at) != 0) at += 2;
  return text::utf16le_decode(reinterpret_cast<const std::uint8_t*>(bytes.data() + start), at - start);
}

std::string read_text_field(std::string_view bytes, std::size_t start, std::size_t width) {
  return std::string(base::trim_space(read_utf16_field(bytes, start, width)));
}

std::optional<std::string> read_registry_text(platform::user_registry::Hive hive, std::string_view key_path,
                                              std::string_view value_name) {
  return platform::user_registry::read_value_text(hive, key_path, value_name, kRegistryValueBytes);
}

}  // namespace legacy
