// Apart from dosfile.cpp: a program that reports a DOS error number need not link the files.
#include "platform/dosfile.h"

namespace plat {

const char* DosErrorName(int dosError) {
  switch (dosError) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 100:
      return "disk read error";
    case 101:
      return "disk write error";
    default:
      return "";
  }
}

}  // namespace plat
