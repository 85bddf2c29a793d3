// A library for the loader's tests: one plain function and one interface
// function without arguments.
extern "C" __declspec(dllexport) int DlTestAnswer(void) { return 42; }

static int iface;
extern "C" __declspec(dllexport) void *DlTestIface(void) { return &iface; }
