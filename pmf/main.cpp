// umbra-pmf: free-energy profile with posterior band from umbra's result table.
#include <cstdio>
#include <new>

#include "error.h"
#include "run.h"

int main(int argc, char** argv) {
  try {
    return umbra::pmf::run(argc, argv, stdin, stdout, stderr);
  } catch (const umbra::error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fputs("Error: not enough memory\n", stderr);
  }
  return 1;
}
