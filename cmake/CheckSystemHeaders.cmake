# Fails the build when a file above platform/ includes a header that reaches the machine: a C or
# system header (<name.h>), or a C++ header of threads, files, file systems or signals (processes
# and sockets have only the former). Only platform/ makes system calls. Run with -DSRC=<source
# root>.
set(machine_headers
  thread mutex shared_mutex condition_variable future stop_token semaphore latch barrier
  fstream filesystem csignal)
list(JOIN machine_headers "|" machine)
cmake_policy(SET CMP0057 NEW)
set(bad)
# The one named exception: the door's memory is an SQLite database, and its one module speaks
# to SQLite (screening/memory.*).
set(allowed "screening/memory.cpp: #include <sqlite3.h>")
foreach(dir support serial term door screening tools)
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${SRC}/${f} lines
      REGEX "^[ \t]*#[ \t]*include[ \t]*<([^>]+\\.h|${machine})>")
    foreach(line ${lines})
      if(NOT "${f}: ${line}" IN_LIST allowed)
        list(APPEND bad "${f}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "only platform/ may include headers that reach the machine:\n  ${text}")
endif()
