# The shell's service commands for the page, the permission check in front of them and the
# scripts that offer them to the page (all portable).
jorvel_embed(OUTPUT_VAR shell_services_js_source MODE raw
             INPUT ${CMAKE_CURRENT_LIST_DIR}/service_scripts/shell_services.js
             FUNCTION jorvel::platform::embedded::shell_services_js)
jorvel_embed(OUTPUT_VAR autostart_service_js_source MODE raw
             INPUT ${CMAKE_CURRENT_LIST_DIR}/service_scripts/autostart_service.js
             FUNCTION jorvel::platform::embedded::autostart_service_js)
target_sources(jorvel_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/label_pattern.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/page_origin.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/permission_check.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/service_commands.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/service_scripts.cpp
                                       ${shell_services_js_source}
                                       ${autostart_service_js_source})
