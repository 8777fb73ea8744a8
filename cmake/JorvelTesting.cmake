# jorvel_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [TIMEOUT seconds] [LABELS l ...])
# Every test gets a timeout so a hung case fails CI instead of stalling it.
function(jorvel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} jorvel_test_support GTest::gtest GTest::gtest_main
                                            GTest::gmock)
  jorvel_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# jorvel_gtk_test(test) for a test that links GTK or GLib: labelled gtk and built by
# the target jorvel_gtk_tests. Under AddressSanitizer leak detection is off for them: GLib, GTK,
# Pango, fontconfig and WebKitGTK keep one-time allocations (type registrations, caches, the
# default display) for the life of the process. No other suppression is needed.
function(jorvel_gtk_test name)
  set_property(TEST ${name} APPEND PROPERTY LABELS gtk)
  add_dependencies(jorvel_gtk_tests ${name})
  if(JORVEL_SANITIZE MATCHES "address")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                                                          "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
