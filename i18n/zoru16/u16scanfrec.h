// The records of the UTF-16 formatted input engine (u16scanf.h) and their
// operations, for programs that drive the engine a step at a time: one call
// (FormattedInput), one conversion (InputConversion and its conversion
// character, InputConversionSpec), the source (InputStream) and the
// conversions' readers (getNumber, testForNANandINF). A conversion's width
// and length modifier are the output engine's records (u16printfrec.h).
//
// Every entry point of u16scanf.h runs through these records; a program
// that drives them gets the same results, a step at a time.
//
// No global state: each record belongs to its caller and to one thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zortypes.h"
#include "i18n/zoru16/u16printfrec.h"
#include "i18n/zoru16/u16stdioint.h"

// ------------------------------------------------------------- InputStream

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

// The file when not null, else the string (a null string is an input that
// has ended).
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
// The caller frees *text once the state is 2. The engine's number readers
// grow their texts through it.
int u16_enlar_nuspace(char **text, size_t *size, int *state);

// ---------------------------------------------------- InputConversionSpec

// The conversion character, and for "[" the scan set.
struct InputConversionSpec {
  ZOR_UTF16 symbol = 0;                 // 0 until a valid one is set
  const ZOR_UTF16 *setBegin = nullptr;  // %[: the set's units, in the format
  const ZOR_UTF16 *setEnd = nullptr;    // the closing "]"
  int negated = 0;                      // %[^
};

void InputConversionSpecCtor(InputConversionSpec *s);
void InputConversionSpecXtor(InputConversionSpec *s);
// 0 when symbol is one of the engine's conversion characters (A E F G X [ a
// c d e f g i n o p s u x), else -1 with the record unchanged.
int InputConversionSpec_setSymbol(InputConversionSpec *s, ZOR_UTF16 symbol);
ZOR_UTF16 InputConversionSpec_getSymbol(const InputConversionSpec *s);

// -------------------------------------------------------- InputConversion

// One conversion: "*", width, length modifier and conversion character.
// Width: the value only, -1 when none is given (a width of 0 or a negative
// one from "*" counts as none).
struct InputConversion {
  int suppress = 0;  // "*": read, do not store, take no pointer
  FieldWidth width;
  LengthModifier length;
  InputConversionSpec spec;
};

void InputConversionCtor(InputConversion *c);
void InputConversionXtor(InputConversion *c);
// Reads one specification at text, just after its "%" (a "*" width takes an
// int from args). Returns the units consumed, or -1 for an unknown
// conversion character (reported through the diagnostics at a trace level
// above 3, quoting from the "%" before text) or a scan set without its "]".
int InputConversion_parse(InputConversion *c, const ZOR_UTF16 *text, va_list *args);

// ------------------------------------------------- the conversions' readers

// An integer conversion (d i o u x X p) whose first unit, first, was read
// already: collects its digits in base (0: by the prefix, "0x" 16, "0" 8,
// else 10) up to the width, white space or the first other unit (given
// back), converts them at 64 bits with strtoll (isSigned) or strtoull and,
// unless the conversion is suppressed or ptr is null, stores the value
// with the width of the length modifier. When no digit was collected
// (nothing, or only a sign), one more unit is read and stays consumed;
// for %p without a sign that unit may begin "(nil)" in any case, which
// stores 0, and a mismatch gives back only the unit that differs. Returns
// 0, or -1 when nothing was converted (also at the end of the input, or
// when the number's text could not grow).
int getNumber(InputStream *s, const InputConversion *c, void *ptr, int first, int isSigned,
              int base);

// "nan", "inf" or "infinity" in any case starting with the unit u, which
// was read already: 1 with *value NaN or infinity (a unit after "inf" that
// does not go on to "infinity" is given back), 0 when u starts no such word
// (nothing read), -1 when the word breaks off or would pass budget, the
// units the width still allows.
int testForNANandINF(InputStream *s, int u, long double *value, int budget);

// --------------------------------------------------------- FormattedInput

// One call: the source, the format, a copy of the caller's arguments.
struct FormattedInput {
  InputStream stream;
  const ZOR_UTF16 *format;
  va_list args;
  int flag;    // kept, and read by nothing
  bool sized;  // %s, %c and %[ take a size after their pointer
               // (vvfscanf_sizedU16; false after the constructor)
};

// file not null: the file; else the string.
void FormattedInputCtor(FormattedInput *obj, FILE *file, const ZOR_UTF16 *string,
                        const ZOR_UTF16 *format, int flag, va_list args);
// Runs the whole format: the number of values stored, 0 when the first item
// did not match, -1 when the input ended before anything matched (or, with
// errno EINVAL, for a null format).
int FormattedInput_input(FormattedInput *obj);
void FormattedInputXtor(FormattedInput *obj);
