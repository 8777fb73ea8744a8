# The application shell: its portable part (builder, call routing, start-up record types), the
# fake application for the handlers' tests, and the GTK/WebKitGTK backend.
target_sources(jorvel_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_sources(jorvel_platform_fake PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_application.cpp)

if(JORVEL_BUILD_APP)
  jorvel_embed(OUTPUT_VAR bridge_js_source MODE raw INPUT ${CMAKE_CURRENT_LIST_DIR}/gtk_bridge.js
               FUNCTION jorvel::platform::embedded::bridge_js)
  target_sources(jorvel_platform_gtk PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/gtk_shell.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_bridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_page_scheme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_menu.cpp
    ${bridge_js_source})
endif()
