// Internal interface of the UTF-16 stream functions, for the formatted
// output and input engines and the tests.
#pragma once

#include <cstddef>
#include <cstdio>

#include "zortypes.h"

// Length modifier kinds of a conversion (hh, h, l, ll, j, z, t, L), as both
// formatted engines parse them.
enum : int {
  kLenNone = 0,
  kLenHH = 2,
  kLenH = 4,
  kLenL = 8,
  kLenLL = 16,
  kLenJ = 32,
  kLenZ = 64,
  kLenT = 128,
  kLenBigL = 256
};

// The bytes one read of a unit consumed from a stream (0 to 4).
struct U16_RAW_UNIT {
  unsigned char bytes[4];
  int count;
};

// fgetcU16 that also hands back the bytes it consumed, so that the unit can
// be given back to the stream whole.
int u16IFgetcRaw(FILE *f, U16_RAW_UNIT *raw);

// Gives the bytes of raw back to f so that the next read decodes the same
// unit again: pushed back in reverse order, or, where the stream refuses
// that many, by stepping back over them. Returns false when neither worked.
bool u16IUnreadRaw(FILE *f, const U16_RAW_UNIT *raw);

// Test hook of the readers' giving back: while set, every stream takes
// back only the byte it gave last and cannot step back (as a pipe read by
// the Windows run-time behind a refill of its buffer).
void u16ISetPushBackRefused(bool refused);

// Marks an error (EIO) on f: a reader took a unit that it could give back
// neither to f nor to a later call.
void u16IReportLost(FILE *f);

// Test hooks for the rate limit of fgetcU16: the invalid-event counter is
// set to 0, and the clock (seconds) can be replaced (null: the steady
// clock).
void u16IFgetcErrorsReset();
int u16IFgetcErrorsCount();
void u16ISetFgetcClock(long (*clock)());

// Test hook of the formatted input's number texts: u16_enlar_nuspace
// refuses to grow a text beyond bytes (0, the default: no limit but
// memory's), so that a test reaches a failed growth without exhausting
// memory.
void u16ISetGrowthLimit(size_t bytes);
