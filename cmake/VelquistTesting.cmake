# velquist_add_tests(TESTS tst_a tst_b ... LIBRARIES lib...): one Qt Test
# executable and one CTest test for each tst_<name>.cpp named.
function(velquist_add_tests)
  cmake_parse_arguments(ARG "" "" "TESTS;LIBRARIES" ${ARGN})
  foreach(name IN LISTS ARG_TESTS)
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} velquist_test_support Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endforeach()
endfunction()
