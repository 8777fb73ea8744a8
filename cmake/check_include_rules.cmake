# The include rules of the layers, checked on the source tree (cmake -P). A target sees another
# layer's headers only through the include roots of the libraries it links (JorvelLayers.cmake);
# these rules close what include roots cannot: a quoted include is first looked up beside the
# including file, whatever the target links.
#
#   -DROOT=dir          the tree to check (the repository, or a probe's small tree)
#   -DMAP=file          the layer map: one line per layer target, "target;folder;source;..."
#                       with paths relative to ROOT (written by JorvelIncludeRules.cmake)
#   -DSTAMP=file        touched when every rule holds (optional)
#
# The rules, each failure naming its own:
#   layers side by side   every layer's folder lies directly in host/src or host/tests, and no
#                         two layers share one
#   one folder per layer  a layer builds only sources of its own folder
#   no climbing           no include, quoted or angle-bracketed, has a ".." path component
# With layers side by side and no climbing, a file found beside the including one is always of
# the includer's own layer.
cmake_minimum_required(VERSION 3.25)

set(layer_parents host/src host/tests)
set(failures "")
macro(broke rule text)
  string(APPEND failures "include rule \"${rule}\" broken: ${text}\n")
endmacro()

file(STRINGS ${MAP} map_lines)
set(layer_folders "")
foreach(line IN LISTS map_lines)
  list(POP_FRONT line target folder)
  get_filename_component(parent ${folder} DIRECTORY)
  if(NOT parent IN_LIST layer_parents)
    broke("layers side by side" "${target} lives in ${folder}, inside another folder; give it a folder of its own in host/src")
  endif()
  if(folder IN_LIST layer_folders)
    broke("layers side by side" "${target} shares ${folder} with another layer")
  endif()
  list(APPEND layer_folders ${folder})
  foreach(source IN LISTS line)
    string(FIND "${source}" "${folder}/" at)
    if(NOT at EQUAL 0)
      broke("one folder per layer" "${target} builds ${source}, outside its folder ${folder}")
    endif()
  endforeach()
endforeach()

foreach(parent IN LISTS layer_parents)
  if(IS_DIRECTORY ${ROOT}/${parent})
    file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${parent}/*.cpp ${ROOT}/${parent}/*.hpp
         ${ROOT}/${parent}/*.h ${ROOT}/${parent}/*.in)
    list(APPEND all_sources ${sources})
  endif()
endforeach()

# Angle brackets climb as well as quotes: every include root holds a link to its layer's folder,
# so <task/../commands/x.hpp> finds the header from any target that sees task/.
foreach(source IN LISTS all_sources)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  if(NOT includes)
    continue()
  endif()
  foreach(line IN LISTS includes)
    string(REGEX MATCH "(\"([^\"]+)\"|<([^>]+)>)" spelt "${line}")
    set(name "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(name MATCHES "(^|/)\\.\\.(/|$)")
      broke("no climbing" "${source} includes ${spelt}; spell it from the layer's include root (\"layer/file.hpp\") and link that layer")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
