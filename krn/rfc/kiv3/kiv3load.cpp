// The load and unload hooks of the shared library: a static object whose
// constructor runs when the JVM loads libzorkiv3.so and whose destructor
// runs when the process unloads it. Only the shared library carries this
// file (it is whole-archived); nothing refers to it, so test programs that
// link the static module do not run the hooks and call them directly.
#include "krn/rfc/kiv3/kiv3.h"

// The Windows build runs the same hooks from its DLL entry point instead.
#if !defined(_WIN32)
namespace {

struct Kiv3Loader {
  Kiv3Loader() { Kiv3ProcessAttach(); }
  ~Kiv3Loader() { Kiv3ProcessDetach(); }
  Kiv3Loader(const Kiv3Loader &) = delete;
  Kiv3Loader &operator=(const Kiv3Loader &) = delete;
};

Kiv3Loader kiv3_loader;

}  // namespace
#endif
