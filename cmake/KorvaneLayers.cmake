# The floors of the door as libraries. Each library sees only the headers of the floors it may
# use: its include path is a staged tree of links to exactly those headers, and the source root
# is on no library's path, so an include across a forbidden arrow fails to compile
# ("fatal error: screening/record.h: No such file or directory").

set(KORVANE_STAGE_ROOT ${CMAKE_BINARY_DIR}/layers)
file(REMOVE_RECURSE ${KORVANE_STAGE_ROOT})

# korvane_headers(<out-var> <glob>...): the headers matched, in the folders named and below
# them, relative to the source root. A header another branch adds is found on the next build.
function(korvane_headers out)
  set(found)
  foreach(pattern ${ARGN})
    file(GLOB_RECURSE matched CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND found ${matched})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# korvane_sources(<out-var> <glob>...): the .cpp files matched, in the folders named and below
# them, without main.cpp.
function(korvane_sources out)
  set(found)
  foreach(pattern ${ARGN})
    file(GLOB_RECURSE matched CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND found ${matched})
  endforeach()
  list(FILTER found EXCLUDE REGEX ".*/main\\.cpp$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# korvane_layer(<target> [HEADERS <var>...] [USES <var>...]): gives target a private include
# root with links to its own headers and to those of the floors it uses.
function(korvane_layer target)
  cmake_parse_arguments(L "" "" "HEADERS;USES" ${ARGN})
  set(stage ${KORVANE_STAGE_ROOT}/${target})
  file(MAKE_DIRECTORY ${stage})
  foreach(group ${L_HEADERS} ${L_USES})
    foreach(header ${${group}})
      get_filename_component(dir ${stage}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${stage}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PRIVATE ${stage})
  if(TARGET korvane_system_headers)
    add_dependencies(${target} korvane_system_headers)
  endif()
endfunction()
