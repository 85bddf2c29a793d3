// A stand-in for ICU 4.0's data library: whether its data works (0 in the
// broken variant, where case mapping changes nothing).
extern "C" __declspec(dllexport) int icustub_data_ok(void) { return ICUSTUB_DATA_OK; }
