# The services the commands call: the worker pool and hand-over channel (portable), their fakes,
# and the Linux notification and folder-picker backends.
target_sources(jorvel_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp)
find_package(Threads REQUIRED)
target_link_libraries(jorvel_platform PUBLIC Threads::Threads)

target_sources(jorvel_platform_fake PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_notifier.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/fake_folder_picker.cpp)

if(JORVEL_BUILD_APP)
  target_sources(jorvel_platform_gtk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/libnotify_notifier.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/gtk_folder_picker.cpp)
endif()
