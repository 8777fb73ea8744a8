# The application: its start-up context, page table and handlers (no GTK: unit-tested in the
# sanitizer build too), and the executable jorvel-hub, which links the Linux shell.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(JORVEL_PAGE ${PROJECT_SOURCE_DIR}/src/index.html CACHE FILEPATH "The page built into the program")
jorvel_embed(OUTPUT_VAR page_source MODE brotli INPUT ${JORVEL_PAGE}
             FUNCTION jorvel::embedded::index_html_br)

add_library(jorvel_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_handler.cpp
  ${page_source})
target_link_libraries(jorvel_app PUBLIC jorvel_platform jorvel_commands PRIVATE PkgConfig::BROTLIDEC)
jorvel_warnings(jorvel_app)

if(JORVEL_BUILD_APP)
  add_executable(jorvel-hub ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(jorvel-hub PRIVATE jorvel_app jorvel_platform_gtk)
  jorvel_warnings(jorvel-hub)

  include(GNUInstallDirs)
  install(TARGETS jorvel-hub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/host/packaging/com.vimbrel.jorvel-hub.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(icon_dir ${PROJECT_SOURCE_DIR}/host/icons)
  install(FILES ${icon_dir}/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
          RENAME com.vimbrel.jorvel-hub.png)
  install(FILES ${icon_dir}/128x128.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
          RENAME com.vimbrel.jorvel-hub.png)
  install(FILES ${icon_dir}/128x128@2x.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps
          RENAME com.vimbrel.jorvel-hub.png)
  install(FILES ${icon_dir}/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
          RENAME com.vimbrel.jorvel-hub.png)
endif()
