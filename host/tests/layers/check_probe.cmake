# Builds one layer probe (see CMakeLists.txt here) and checks the outcome: EXPECT=build must
# succeed; EXPECT=fail must fail because HEADER is not on the probe's include path, and for no
# other reason.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "build")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} must build but did not:\n${output}")
  endif()
  return()
endif()
# The probe's name is the rule: layer_task_sees_no_commands is "task sees no commands".
string(REGEX REPLACE "^layer_" "" rule "${TARGET}")
string(REPLACE "_" " " rule "${rule}")
if(result EQUAL 0)
  message(FATAL_ERROR "layer rule \"${rule}\" broken: ${LIB} can include ${HEADER}")
endif()
string(FIND "${output}" "${HEADER}: No such file or directory" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${output}")
endif()
message(STATUS "${TARGET}: ${HEADER} is out of reach, as it must be")
