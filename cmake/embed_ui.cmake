# Writes a C++ source that carries every file under ui/ as a byte array, keyed by its path
# relative to the source tree ("ui/js/01_core.js"), and the table of the parts that the index
# template names, read from the template's part lines, so that the template is the one list of
# the console's parts. Run at build time:
#   cmake -DSOURCE_DIR=<repo> -DOUTPUT=<file.cpp> -P embed_ui.cmake
file(GLOB_RECURSE ui_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/ui/*)
list(SORT ui_files)

set(body "// Generated from the files under ui/ at build time; do not edit.\n")
string(APPEND body "#include \"console/ui_files.h\"\n\nnamespace console {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(rel ${ui_files})
  file(READ ${SOURCE_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # One "0x.." per byte; a line break every 32 bytes keeps the file readable for compilers.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char file_${index}[] = {\n${bytes}0};\n\n")
  string(APPEND table "    {\"${rel}\", {reinterpret_cast<const char*>(file_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
# The index template's part lines ("<!-- PART name -->" alone on a line), in page order.
file(STRINGS ${SOURCE_DIR}/ui/index.html part_lines REGEX "^[ \t]*<!-- PART .* -->[ \t\r]*$")
set(parts "")
set(part_count 0)
foreach(line ${part_lines})
  string(REGEX REPLACE "^[ \t]*<!-- PART (.*) -->[ \t\r]*$" "\\1" name "${line}")
  string(APPEND parts "    \"${name}\",\n")
  math(EXPR part_count "${part_count} + 1")
endforeach()
string(APPEND body "constexpr std::string_view index_part_names[${part_count}] = {\n${parts}};\n\n")
string(APPEND body "}  // namespace\n\nconstinit const std::span<const std::string_view> INDEX_PARTS{index_part_names};\n\n")
string(APPEND body "const std::vector<UiFile>& ui_files() {\n")
string(APPEND body "  static const std::vector<UiFile> files = {\n${table}  };\n  return files;\n}\n\n}  // namespace console\n")

# Rewrite only when the content changed, so an unrelated rebuild does not recompile it.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${body}")
