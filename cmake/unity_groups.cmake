# Unity batches that stay put: a target's .cpp files are grouped by folder, SIZE neighbours a
# batch, so adding or removing a file moves only the batches of its own folder. tools/unity_batches.py
# writes them: it reads every source's file-local names and never puts two files that clash into
# one batch (see there). A file carrying its own compile settings, or marked
# SKIP_UNITY_BUILD_INCLUSION, compiles alone.
#
# The batch files are written rather than made by CMake's UNITY_BUILD: they name their members
# relative to the source folder, so a batch of one checkout is byte for byte the batch of another
# and the compiler cache shares its object between build folders. The build configures again when
# a batched source changes, since a new file-local name can move it to another batch.
function(orvi_unity_groups target size)
  get_target_property(sources ${target} SOURCES)
  set(batch_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(manifest "target ${target}\nsize ${size}\nroot ${CMAKE_SOURCE_DIR}\nbatches ${batch_dir}\n")
  set(scanned "")
  foreach(listed IN LISTS sources)
    set(src ${listed})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    # Generated sources (the embedded console files) stay alone: they are large and mostly data.
    if(NOT src MATCHES "\\.cpp$" OR NOT src MATCHES "^${CMAKE_SOURCE_DIR}/" OR src MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    endif()
    file(RELATIVE_PATH member ${CMAKE_SOURCE_DIR} ${src})
    get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
    foreach(own IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${own})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      string(APPEND manifest "alone ${member}\n")
    else()
      string(APPEND manifest "source ${member}\n")
      list(APPEND scanned ${src})
      set(listed_${member} ${listed})
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}" id)
  set(manifest_file ${batch_dir}/batches.manifest)
  set(output ${batch_dir}/batches.cmake)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/unity_batches.py ${manifest_file} ${output}
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "${why}")
  endif()
  include(${output})
  foreach(src IN LISTS ORVI_UNITY_BATCHED_${id})
    file(RELATIVE_PATH member ${CMAKE_SOURCE_DIR} ${src})
    # Out of this target's own list only: another target may compile the same file.
    list(REMOVE_ITEM sources ${listed_${member}})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  target_sources(${target} PRIVATE ${ORVI_UNITY_BATCHES_${id}})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scanned} ${CMAKE_SOURCE_DIR}/tools/unity_batches.py)
  # The batches name their members from the source folder.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
