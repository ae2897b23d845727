# The wall of system headers: the check refuses a header that reaches the machine in a floor above
# platform/, of every kind, and lets platform/ and the plain C++ headers be. Run with
# -DCHECK=<the check script> -DWORK=<a scratch directory>.
set(refused thread mutex condition_variable future fstream filesystem csignal unistd.h
  sys/socket.h signal.h)

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK} -P ${CHECK}
    RESULT_VARIABLE rv OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rv} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/platform/machine.cpp "#include <thread>\n#include <fstream>\n#include <unistd.h>\n")
file(WRITE ${WORK}/term/plain.h "#include <string>\n#include <cstdint>\n#include <cstdio>\n")
run_check(rv out)
if(NOT rv EQUAL 0)
  message(FATAL_ERROR "a clean tree was refused:\n${out}")
endif()

foreach(header ${refused})
  foreach(floor support term door screening tools/capture)
    file(WRITE ${WORK}/${floor}/wrong.cpp "#include <string>\n  #  include <${header}>\n")
    run_check(rv out)
    file(REMOVE ${WORK}/${floor}/wrong.cpp)
    if(rv EQUAL 0)
      message(FATAL_ERROR "<${header}> in ${floor}/ was let through")
    endif()
    string(FIND "${out}" "${floor}/wrong.cpp: " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "<${header}> in ${floor}/: the refusal does not name the file:\n${out}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
