// Platform layer of the portability functions; one call each. The POSIX
// forms are in portpux.cpp; another platform brings its own file.
#pragma once

#include "krn/uxport/port.h"

// Create the file of a checked template exclusively (see ZOR_mkstemps).
// Descriptor, or -1 with errno.
int UxPMkstemps(char *tmpl, int suffix_len);

// The platform's poll (see UxPoll).
int UxPPoll(UX_POLL_FD *entries, unsigned long count, int timeout_ms);

// Makes the platform's resolver usable; called before every look-up.
void UxPNetStart();

// The host and service databases read entry by entry (Windows has none:
// null).
struct servent *UxPGetservent();
struct hostent *UxPGethostent();
