# Checks the include rules (check_include_rules.cmake) as part of every build: a layer hole
# fails the build, naming the rule it broke. Call once, after every layer target is defined.
function(jorvel_include_rules)
  get_property(targets GLOBAL PROPERTY JORVEL_LAYER_TARGETS)
  set(map "")
  set(depends "")
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} JORVEL_LAYER_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    set(line "${target};${folder}")
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      # Generated sources (the embedded page and scripts) live in the build tree.
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      if(relative MATCHES "^host/")
        string(APPEND line ";${relative}")
      endif()
    endforeach()
    string(APPEND map "${line}\n")
  endforeach()
  set(map_file ${CMAKE_BINARY_DIR}/layer_map.txt)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map}")
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/src/*
       ${PROJECT_SOURCE_DIR}/host/tests/*)
  set(stamp ${CMAKE_BINARY_DIR}/include_rules.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DMAP=${map_file} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_include_rules.cmake
    DEPENDS ${checked} ${map_file} ${PROJECT_SOURCE_DIR}/cmake/check_include_rules.cmake
    COMMENT "Checking the include rules of the layers"
    VERBATIM)
  add_custom_target(jorvel_include_rules ALL DEPENDS ${stamp})
endfunction()
