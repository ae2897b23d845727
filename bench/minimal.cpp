// The baseline for start-up and memory: a minimal C++ program that sends one byte at once and
// then waits for a key, as a door waits at a prompt.
#include <iostream>

int main() {
  std::cout << '>' << std::flush;
  char key = 0;
  std::cin.get(key);
  return 0;
}
