# SPDX-License-Identifier: MIT
# velquist_add_tests(TESTS tst_a tst_b ... LIBRARIES lib... [SESSION_BUS] [X11] [SCREEN WxH]):
# one Qt Test executable and one CTest test for each tst_<name>.cpp named.
# SESSION_BUS runs each in a private D-Bus session bus of its own
# (dbus-run-session with tests/support/session_bus.conf, which activates no
# service) and sets VELQUIST_PRIVATE_SESSION_BUS=1, so the test can refuse to
# touch a real desktop's bus. X11 also gives it an Xvfb display and
# the xcb platform in place of offscreen, for what only a real windowing
# system does (the tray icon); SCREEN sets that display's size (default
# 1280x1024).
function(velquist_add_tests)
  cmake_parse_arguments(ARG "SESSION_BUS;X11" "SCREEN" "TESTS;LIBRARIES" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x1024)
  endif()
  if(ARG_SESSION_BUS OR ARG_X11)
    find_program(VELQUIST_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  endif()
  if(ARG_X11)
    find_program(VELQUIST_XVFB_RUN xvfb-run REQUIRED)
  endif()
  foreach(name IN LISTS ARG_TESTS)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} velquist_test_support Qt6::Test)
    set(platform offscreen)
    set(command ${name})
    set(bus ${VELQUIST_DBUS_RUN_SESSION} --config-file=${CMAKE_SOURCE_DIR}/tests/support/session_bus.conf --)
    set(extra "")
    if(ARG_X11)
      set(platform xcb)
      set(command ${bus} ${VELQUIST_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN}x24"
                  $<TARGET_FILE:${name}>)
      set(extra ";VELQUIST_PRIVATE_SESSION_BUS=1;XDG_CURRENT_DESKTOP=")
    elseif(ARG_SESSION_BUS)
      set(command ${bus} $<TARGET_FILE:${name}>)
      set(extra ";VELQUIST_PRIVATE_SESSION_BUS=1")
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=${platform};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${extra}")
  endforeach()
endfunction()
