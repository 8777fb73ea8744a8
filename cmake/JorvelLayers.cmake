# Each library shows its dependants only its own folder, under the spelling the code uses
# ("task/records.hpp", "runtime/thread_pool.hpp"): a per-target include root in the
# build tree holds a symbolic link named after that folder, and the target gives that root
# PUBLIC. A target therefore sees its own headers and those of the libraries it links, and
# nothing else of host/src; the layer probes in host/tests/layers show it.
#
# jorvel_expose(target AS name DIR folder): the target's folder, subfolders too, as "name/...".
# Each layer is one folder of its own (host/CMakeLists.txt); the folder is recorded for the
# include rules (cmake/JorvelIncludeRules.cmake).
function(jorvel_expose target)
  cmake_parse_arguments(E "" "AS;DIR" "" ${ARGN})
  if(NOT E_AS OR NOT E_DIR)
    message(FATAL_ERROR "jorvel_expose(${target}): give AS and DIR")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Rebuilt on every configure so that a folder taken off the list is gone too.
  # REMOVE_RECURSE deletes a symbolic link, never what it points to.
  file(REMOVE_RECURSE ${root})
  get_filename_component(dir ${E_DIR} ABSOLUTE)
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "jorvel_expose(${target}): no folder ${dir}")
  endif()
  get_filename_component(parent ${root}/${E_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${dir} ${root}/${E_AS} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  set_property(GLOBAL APPEND PROPERTY JORVEL_LAYER_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY JORVEL_LAYER_DIR ${dir})
endfunction()
