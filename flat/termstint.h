// Internals of the terminal status record: platform functions and a test seam.
#pragma once

#include <cstdint>
#include <string>

#include "flat/termst.h"

int32_t TsstPGetPid();
// User name of the real user id, or the id in decimal.
std::basic_string<ZOR_UC> TsstPLoginName();
// Path of the terminal of standard input, output or error; false for none.
bool TsstPTtyName(std::basic_string<ZOR_UC> &name);

// Test seam: back to the state before the first tsst2init.
void TsstIResetForTest();
