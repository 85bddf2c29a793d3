// The native bodies of the com.zor.i18n.cp.ConverterJNI exports that need
// no JNI: the conversion loop with its growing output buffer, the checks of
// code pages and ranges that come from Java, and the exports' error records.
// The JNI functions (rscp4jcnv.cpp, rscp4jctab.cpp) copy Java arrays in and
// out around them; everything from Java is checked here or there before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/rscp/converter/rscpc.h"

// Bytes of the converter object a Java byte[] carries.
constexpr int RSCP4J_OBJ_SIZE = static_cast<int>(sizeof(rscpCObj_t));
// Output bytes a conversion may grow to, the most a Java array holds (its
// length is a jint): above, RSCPETOOLONG with a record.
constexpr size_t RSCP4J_MAX_OUTPUT = (size_t{1} << 31) - 1;
// Inline room of one call's output buffer.
constexpr size_t RSCP4J_INLINE = 1024;

// The output buffer of one call: inline at first, a heap block once more is
// needed (freed by the destructor).
class Rscp4jCnvBufCls {
 public:
  Rscp4jCnvBufCls() = default;
  ~Rscp4jCnvBufCls();
  Rscp4jCnvBufCls(const Rscp4jCnvBufCls &) = delete;
  Rscp4jCnvBufCls &operator=(const Rscp4jCnvBufCls &) = delete;
  // Makes room for n bytes: a heap block replaces the buffer (its content
  // dropped); false when it cannot be had (the buffer stays).
  bool Grow(size_t n);
  uint8_t *data() { return cur_; }
  size_t capacity() const { return cap_; }

 private:
  uint8_t inline_[RSCP4J_INLINE];
  uint8_t *heap_ = nullptr;
  uint8_t *cur_ = inline_;
  size_t cap_ = RSCP4J_INLINE;
};

// Converts input[0 .. length) with obj into buf, starting with three output
// bytes per input byte and doubling the buffer while the engine reports a
// full output; every attempt starts from the object as it was at the call's
// start; no buffer grows past RSCP4J_MAX_OUTPUT. consumed and produced:
// bytes of the last attempt. Results: the engine's code; 1 (produced 0,
// record "Out of memory") when a doubled buffer cannot be had; 32 with a
// record when the output would pass RSCP4J_MAX_OUTPUT.
int Rscp4jConvert(rscpCObj_t *obj, const uint8_t *input, size_t length, Rscp4jCnvBufCls *buf,
                  size_t *consumed, size_t *produced);
// One attempt of Rscp4jConvert into room bytes at out that the caller owns:
// the engine's code (RSCPETOOLONG when the output is full), consumed and
// produced in bytes.
int Rscp4jConvertInto(rscpCObj_t *obj, const uint8_t *input, size_t length, uint8_t *out,
                      size_t room, size_t *consumed, size_t *produced);

// Whether obj converts every value 0..255 to itself, single bytes to UTF-16
// chars in the platform's order (bytesIn) or back: a converter without
// shift states, fill mode or the system's own characters (whose sequences
// span bytes) and whose units are one byte on that side, probed
// with the 256 values in one conversion that gives code 0, takes them all
// and changes nothing in the object but its cache timestamp (which obj then
// carries, as after any conversion). Any text then converts unit by unit to
// the same values with code 0, which Java's own Latin-1 copies produce.
bool Rscp4jLatin1Identity(rscpCObj_t *obj, bool bytesIn);

// Whether obj converts the bytes 0x00..0x7F to the UTF-16 chars of their
// values in the platform's order, and a text of them byte by byte: a
// converter as above whose input walk takes each of those bytes as a
// character of its own but the n (at most 4) bytes it puts into others
// (rscpCAsciiAlone), probed with the other values alike. A text of those
// bytes without the others then converts to the chars of its bytes with
// code 0, as Java's own Latin-1 copies produce. n, or -1 when not so.
int Rscp4jAsciiIdentity(rscpCObj_t *obj, uint8_t others[4]);
// Whether every one of the n bytes is at most 0x7F and none is one of the
// count (at most 4) others.
bool Rscp4jIsAsciiWithout(const uint8_t *bytes, size_t n, const uint8_t *others, int count);

// The code page of a Java char[] of n chars: each char as a system
// character (its low byte in the 8-bit build, the whole char in the 16-bit
// one), "0000" read as "4103" (UTF-16 in the platform's order). n other
// than 4 (a null array included, n < 0): 16, and the thread's last error
// stays as it was.
int Rscp4jGetCodePage(const char *name, const uint16_t *chars, long n, ZOR_UC cp[4]);

// [from, to) a range inside an array of n elements.
bool Rscp4jRange(long from, long to, long n);

// Error records of the exports (source "J", every code expected); each
// returns its rc. module: 0 the conversions, 1 the tables.
int Rscp4jSetMemError(int module, int msgNo, int line, long bytes);
// The input copy of a range conversion: byte[] or char[] input, the form
// with or without the return-code array; memory false: its body threw for
// another reason (Rscp4jSetThrowError at the same site).
int Rscp4jSetRangeCopyError(bool byteInput, bool withRc, bool memory = true);
int Rscp4jSetArrSizeError(int module, int msgNo, int line, const char *array, long expected,
                          long actual);
// "Incorrect Java argument": a null or short array, a bad range (16).
int Rscp4jSetArgError(int module, int line, const char *what, long value);
// An export whose body threw (memory or a platform call refused inside a
// container, new or a standard lock): "Out of memory" with the byte count 0
// (not known) when memory was refused, else the record of an internal
// error; 1 either way.
int Rscp4jSetThrowError(int module, int msgNo, int line, bool memory);

// The report of the calling thread's last converter error as UTF-16 chars
// (each byte widened), at most max chars, lines ended by a newline while
// room is left; the number of chars.
int Rscp4jLastError(uint16_t *out, int max);

// The range forms: [from, to) inside an input array of inLen units and
// [outFrom, outTo) inside an output array of outLen units; 0, or 16 with a
// record.
int Rscp4jCheckRanges(long inLen, long from, long to, long outLen, long outFrom, long outTo);

// One conversion of a range form (no retry) from in[0 .. inBytes) into
// out[0 .. outBytes): units written (bytes / outUnitBytes), the engine's
// code, units consumed (bytes / inUnitBytes), and whether the object's
// snapshot changed (then it is copied back to Java). A character whose
// whole output does not fit is not taken (code 32).
struct Rscp4jOnce {
  long written;
  int code;
  long consumed;
  bool objectChanged;
};
Rscp4jOnce Rscp4jConvertOnce(rscpCObj_t *obj, const uint8_t *in, size_t inBytes, int inUnitBytes,
                             uint8_t *out, size_t outBytes, int outUnitBytes);

// Whether every one of the n UTF-16 units is at most 0xFF.
bool Rscp4jIsLatin1(const uint16_t *units, size_t n);
// The n units (each at most 0xFF) as n bytes.
void Rscp4jNarrow(const uint16_t *units, size_t n, uint8_t *bytes);
