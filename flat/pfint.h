// Internals of the profile-parameter store, shared by its files and tests.
#pragma once

#include "flat/pf.h"

// True while the start-up warnings are on (zorpardem clears it).
bool PfIMessagesEnabled();
// One message on stderr (printf format).
void PfIMsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
