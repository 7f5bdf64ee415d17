# SPDX-License-Identifier: MIT
# Writes the desktop entry and the AppStream metadata of an installed Velquist
# below DATA_DESTINATION, the data folder as written to (applications/ and
# metainfo/, named after the bundle id). Run at install time, and by the test
# that validates both. Needs VELQUIST_APP_SOURCE_DIR, VELQUIST_BINDIR (the
# installed programs' folder), VELQUIST_BUNDLE_ID and DATA_DESTINATION.
foreach(file IN ITEMS "applications/${VELQUIST_BUNDLE_ID}.desktop:velquist.desktop.in"
                      "metainfo/${VELQUIST_BUNDLE_ID}.metainfo.xml:velquist.metainfo.xml.in")
  string(REPLACE ":" ";" parts "${file}")
  list(GET parts 0 target)
  list(GET parts 1 template)
  message(STATUS "Installing: ${DATA_DESTINATION}/${target}")
  configure_file("${VELQUIST_APP_SOURCE_DIR}/${template}" "${DATA_DESTINATION}/${target}" @ONLY)
endforeach()
