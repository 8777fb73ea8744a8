# Each library shows its dependants only its own folder, under the spelling the code uses
# ("task/records.hpp", "runtime/thread_pool.hpp"): a per-target include root in the
# build tree holds a symbolic link named after that folder, and the target gives that root
# PUBLIC. A target therefore sees its own headers and those of the libraries it links, and
# nothing else of host/src; the layer probes in host/tests/layers show it.
#
# jorvel_expose(target AS path/in/include DIR folder)        the whole folder, subfolders too
# jorvel_expose(target AS path/in/include HEADERS h.hpp ...) only these headers of one folder
function(jorvel_expose target)
  cmake_parse_arguments(E "" "AS;DIR" "HEADERS" ${ARGN})
  if(NOT E_AS OR (NOT E_DIR AND NOT E_HEADERS) OR (E_DIR AND E_HEADERS))
    message(FATAL_ERROR "jorvel_expose(${target}): give AS and either DIR or HEADERS")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Rebuilt on every configure so that a header or folder taken off the list is gone too.
  # REMOVE_RECURSE deletes a symbolic link, never what it points to.
  file(REMOVE_RECURSE ${root})
  if(E_DIR)
    get_filename_component(dir ${E_DIR} ABSOLUTE)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "jorvel_expose(${target}): no folder ${dir}")
    endif()
    get_filename_component(parent ${root}/${E_AS} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${dir} ${root}/${E_AS} SYMBOLIC)
  else()
    file(MAKE_DIRECTORY ${root}/${E_AS})
    foreach(header IN LISTS E_HEADERS)
      get_filename_component(path ${header} ABSOLUTE)
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "jorvel_expose(${target}): no header ${path}")
      endif()
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${path} ${root}/${E_AS}/${name} SYMBOLIC)
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
