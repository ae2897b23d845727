# Fails the build when a file above platform/ includes a C or system header (<name.h>): only
# platform/ makes system calls. Run with -DSRC=<source root>.
cmake_policy(SET CMP0057 NEW)
set(bad)
# The one named exception: the door's memory is an SQLite database, and its one module speaks
# to SQLite (screening/memory.*).
set(allowed "screening/memory.cpp: #include <sqlite3.h>")
foreach(dir support serial term door screening tools)
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+\\.h>")
    foreach(line ${lines})
      if(NOT "${f}: ${line}" IN_LIST allowed)
        list(APPEND bad "${f}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "only platform/ may include system headers:\n  ${text}")
endif()
