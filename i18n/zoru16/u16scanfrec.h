// The input stream of the UTF-16 formatted input engine (u16scanf.h) and
// its helpers, for programs that read a step at a time.
#pragma once

#include <cstddef>
#include <cstdio>

#include "zortypes.h"
#include "i18n/zoru16/u16stdioint.h"

// Input of one call: a UTF-8 file read unit by unit, or a UTF-16 string.
struct InputStream {
  FILE *file = nullptr;
  const ZOR_UTF16 *pos = nullptr;  // string input
  int pushed = -2;                 // a unit the file would not take back
  bool lastFromSlot = false;       // the last unit came from pushed
  U16_RAW_UNIT lastRaw{};          // bytes of the last unit read from the file
  int read = 0;                    // units read (an unread lowers it)
  bool eof = false;                // sticky end of input
};

// The file when not null, else the string.
void InputStreamCtor(InputStream *s, FILE *file, const ZOR_UTF16 *string);
void InputStreamXtor(InputStream *s);
// 0 with *unit, or -1 at the end (sticky: every later read is -1 too).
int InputStream_readSingleChar(InputStream *s, int *unit);
// The two sources of readSingleChar, without the end flag and the count:
// 0 with *unit, or -1 at the end.
int InputStream_readSingleCharFromFile(InputStream *s, int *unit);
int InputStream_readSingleCharFromString(InputStream *s, int *unit);
// Gives *unit, the last unit read, back; nothing once the input has ended.
void InputStream_unreadSingleChar(InputStream *s, const int *unit);
// Units read so far (an unread lowers the count).
int InputStream_successfullyRead(const InputStream *s);
// 1 once the input has ended.
int InputStream_EOF(const InputStream *s);

// Reads "(nil)" in any case: 3 when it was there, -2 on a mismatch (the
// unit that differs is given back), -1 when the input ends first.
int testForNIL(InputStream *s);

// Growth of a number's narrow text: *text of *size bytes becomes twice as
// large, its contents kept. *state: 0 the caller's fixed buffer (a heap copy
// replaces it, the fixed one is not freed), 2 a heap buffer (grown in
// place or moved); a failure leaves *text and *size as they were and sets 1
// (fixed) or 3 (heap). Returns 0, or -1 on a failure or a state of 1 or 3.
// The caller frees *text once the state is 2.
int u16_enlar_nuspace(char **text, size_t *size, int *state);
