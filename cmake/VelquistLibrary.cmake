# velquist_add_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
#
# Builds src/<name>/ as the static library velquist_<name>. Its headers are
# reached as "<name>/header.h" through an include root of its own that holds
# only that folder, so a library sees its own headers and those of the
# libraries it links, and an include of a library above it fails to build.
function(velquist_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(velquist_${name} STATIC ${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  target_include_directories(velquist_${name} PUBLIC ${root})
  target_link_libraries(velquist_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
