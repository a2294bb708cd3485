# Unity batches that stay put: a target's .cpp files are grouped by folder, SIZE neighbours a
# batch, so adding or removing a file moves only the batches of its own folder. A file marked
# SKIP_UNITY_BUILD_INCLUSION, or carrying its own compile settings, compiles alone.
#
# The batch files are written here rather than by CMake's UNITY_BUILD: they name their members
# relative to the source folder, so a batch of one checkout is byte for byte the batch of another
# and the compiler cache shares its object between build folders.
function(orvi_unity_groups target size)
  get_target_property(sources ${target} SOURCES)
  set(batch_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(batches "")
  foreach(src IN LISTS sources)
    # Generated sources (the embedded console files) stay alone: they are large and mostly data.
    if(NOT src MATCHES "\\.cpp$" OR NOT src MATCHES "^${CMAKE_SOURCE_DIR}/" OR src MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${target}_${rel}" id)
    if(NOT DEFINED count_${id})
      set(count_${id} 0)
    endif()
    # A file that compiles alone still counts, so taking one out of its batch leaves the others.
    math(EXPR batch "${count_${id}} / ${size}")
    math(EXPR count_${id} "${count_${id}} + 1")
    get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
    foreach(own IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${own})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    file(RELATIVE_PATH member ${CMAKE_SOURCE_DIR} ${src})
    list(APPEND members_${id}_${batch} ${member})
    list(APPEND batches ${id}_${batch})
    # Out of this target's own list only: another target may compile the same file.
    list(REMOVE_ITEM sources ${src})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  list(REMOVE_DUPLICATES batches)
  foreach(name IN LISTS batches)
    set(text "// One batch of neighbouring sources, compiled as one unit.\n")
    foreach(member IN LISTS members_${name})
      string(APPEND text "#include \"${member}\"\n")
    endforeach()
    set(batch_file ${batch_dir}/${name}.cpp)
    # Rewritten only when its members change, so a new configure rebuilds nothing.
    set(old "")
    if(EXISTS ${batch_file})
      file(READ ${batch_file} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${batch_file} "${text}")
    endif()
    target_sources(${target} PRIVATE ${batch_file})
  endforeach()
  # The batches name their members from the source folder.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
