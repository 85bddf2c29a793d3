// Code-page layer: the return codes every rscp function speaks and the
// callback types its reports and traces share.
//
// Codes are single bits so that a caller can pass an "expected" mask of
// several codes at once (see rscpe__error in rscpe.h); 0 is success. The
// layer keeps its own error records and trace (rscpe.h) and reaches its host
// only through the hooks of rscph.h.
#pragma once

#include <cstdint>

#include "zortypes.h"

enum : int {
  RSCPEINTERN = 1,        // some other internal error
  RSCPEIO = 8,            // some I/O error
  RSCPEINVAL = 16,        // invalid arguments
  RSCPETOOLONG = 32,      // the data was longer than the buffer
  RSCPECALL = 64,         // illegal mixture of procedure calls
  RSCPENOOBJ = 128,       // no such object (also: "no logon context, default given")
  RSCPEBUSY = 256,        // object is busy or locked
  RSCPEUNIQ = 512,        // selects more than one object; input ends inside a character
  RSCPENOCONV = 2048,     // wanted conversion not available
  RSCPEBADO = 4096,       // a handle is invalid or corrupted
  RSCPEODATA = 8192,      // there is no more data
  RSCPEROLLBACK = 16384,  // there happened a database roll back
};

// Expected mask that accepts every code (rscpe__error returns it to the
// caller instead of treating it as fatal).
constexpr int RSCP_EXPECT_ALL = -1;

// A line of a report or description: the line without terminator, its
// length in characters, and the caller's argument.
typedef void (*rscpLineFunc)(const ZOR_UC *line, int len, void *user);
// The same without a user argument.
typedef void (*rscpLineProc)(const ZOR_UC *line, int len);
// A trace function (trace functions 1 to 3 of rscpe.h): a line and its length.
typedef void (*rscpTraceFunc)(const ZOR_UC *line, int len);
