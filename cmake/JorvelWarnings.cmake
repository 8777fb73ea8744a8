# Applied per target so that third-party code pulled in by find_package keeps its own flags.
function(jorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(JORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(JORVEL_SANITIZE)
  add_compile_options(-fsanitize=${JORVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${JORVEL_SANITIZE})
endif()
