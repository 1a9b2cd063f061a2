// umbra: binless weighted-histogram estimate and Gibbs posterior samples of
// umbrella-sampling data read from standard input.
#include <new>

#include "driver.h"
#include "error.h"

int main(int argc, char** argv) {
  try {
    umbra::runstate s;
    umbra::run(argc, argv, s);
    return umbra::finish(nullptr);
  } catch (const umbra::error& e) {
    return umbra::finish(e.what());
  } catch (const std::bad_alloc&) {
    return umbra::finish("not enough memory");
  }
}
