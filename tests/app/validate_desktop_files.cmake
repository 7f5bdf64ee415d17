# SPDX-License-Identifier: MIT
# Writes the desktop entry and the AppStream metadata as the install does, into
# WORK_DIR, and validates both: any message of desktop-file-validate, or a
# failed validation by appstreamcli, fails the test.
foreach(tool IN ITEMS DESKTOP_FILE_VALIDATE APPSTREAMCLI)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: run scripts/setup.sh")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(DESTINATION "${WORK_DIR}/usr")
set(VELQUIST_BINDIR "${DESTINATION}/bin")
set(DATA_DESTINATION "${DESTINATION}/share")
include("${VELQUIST_APP_SOURCE_DIR}/desktop_files.cmake")

set(entry "${DESTINATION}/share/applications/${VELQUIST_BUNDLE_ID}.desktop")
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${entry} (exit ${status}):\n${output}")
endif()

set(metainfo "${DESTINATION}/share/metainfo/${VELQUIST_BUNDLE_ID}.metainfo.xml")
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${metainfo}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate --no-net ${metainfo} (exit ${status}):\n${output}")
endif()
message(STATUS "${entry} and ${metainfo} are valid")
