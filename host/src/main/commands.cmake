# The command dispatcher and its commands. Links no GTK: the services it calls are the platform
# layer's interfaces.
add_library(jorvel_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pick_folder.cpp)
target_link_libraries(jorvel_commands PUBLIC jorvel_task jorvel_platform)
jorvel_warnings(jorvel_commands)
