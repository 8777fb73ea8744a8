# WebDriver automation of the main web view, for the end-to-end tests only. The shipped build
# (the default) compiles the file that never allows it.
option(JORVEL_AUTOMATION "Let a WebDriver session drive the window (end-to-end test builds only)" OFF)

if(JORVEL_BUILD_APP)
  if(JORVEL_AUTOMATION)
    target_sources(jorvel_platform_gtk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gtk_automation.cpp)
  else()
    target_sources(jorvel_platform_gtk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gtk_automation_off.cpp)
  endif()
endif()
