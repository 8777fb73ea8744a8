# Start at login (XDG autostart here, the launch-agent text for macOS) and the tray icon.
target_sources(jorvel_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/launch_agent_plist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_pixmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart_login_item.cpp)

if(JORVEL_BUILD_APP)
  target_sources(jorvel_platform_gtk PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/gtk_tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sni_tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_icon_tray.cpp)
endif()
