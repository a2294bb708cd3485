# Unity batches that stay put: a target's .cpp files are grouped by folder, SIZE neighbours a
# batch, so adding or removing a file moves only the batches of its own folder. A file marked
# SKIP_UNITY_BUILD_INCLUSION compiles alone.
function(orvi_unity_groups target size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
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
    if(NOT alone)
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${id}_${batch}")
    endif()
  endforeach()
endfunction()
