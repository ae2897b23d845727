# Fails the build when a file above platform/ includes a header that reaches the machine: a C or
# system header (<name.h>), or a C++ header of threads, files, file systems or signals (processes
# and sockets have only the former). Only platform/ makes system calls. Run with -DSRC=<source
# root>.
set(machine_headers
  thread mutex shared_mutex condition_variable future stop_token semaphore latch barrier
  fstream filesystem csignal)
list(JOIN machine_headers "|" machine)
set(bad)
foreach(dir support serial term door screening tools)
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${SRC}/${f} lines
      REGEX "^[ \t]*#[ \t]*include[ \t]*<([^>]+\\.h|${machine})>")
    foreach(line ${lines})
      list(APPEND bad "${f}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "only platform/ may include headers that reach the machine:\n  ${text}")
endif()
