# SPDX-License-Identifier: MIT
# velquist_add_library(<name> [PATH <path>] SOURCES ... [PUBLIC ...] [PRIVATE ...])
#
# Builds the calling folder as the static library velquist_<name>. Its headers
# are reached as "<path>/header.h" (path defaults to the name; views/common for
# a feature folder of the views) through an include root of its own that holds
# only that folder, so a library sees its own headers and those of the
# libraries it links, and an include of a library above it fails to build.
function(velquist_add_library name)
  cmake_parse_arguments(ARG "" "PATH" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_PATH)
    set(ARG_PATH ${name})
  endif()
  add_library(velquist_${name} STATIC ${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${ARG_PATH} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${ARG_PATH} SYMBOLIC)
  target_include_directories(velquist_${name} PUBLIC ${root})
  target_link_libraries(velquist_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
