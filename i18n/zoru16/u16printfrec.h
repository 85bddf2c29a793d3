// The records of the UTF-16 formatted output engine (u16printf.h) and their
// operations, for programs that drive the engine a step at a time: one call
// (FormattedOutput), one conversion (OutputConversion and its parts) and the
// target (OutputStream).
//
// Strict mode, which no entry point of u16printf.h uses, is for a caller
// that wants nothing cut: a write into a bounded buffer that does not fit
// empties the buffer (its first unit 0) and fails with -1, and single units
// and padding must also leave the last unit free for the terminator. A text
// that fills the buffer to its last unit still fits; the terminator then
// takes that unit and the call counts one unit less.
//
// In ordinary mode a bounded buffer takes what room remains: strings and
// padding are cut (0 units once full), while a single unit (a %c value, a
// unit of the "0x" or "0" prefix) meeting a full buffer fails with -1, and
// with it the whole call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zortypes.h"

// Target of one call: a file (UTF-8), an unbounded or a bounded buffer.
struct OutputStream {
  FILE *file;
  ZOR_UTF16 *buffer;
  size_t written;  // units produced so far
  size_t maximum;  // buffer size in units; (size_t)-1 unbounded; 0 file
};

// Units written (count, or what room remains in ordinary mode), or -1 on a
// file write error or, in strict mode, when the text does not fit.
long OutputStream_writeString(OutputStream *s, const ZOR_UTF16 *text, size_t count, int strict);
// 1, or -1 when the buffer is full (strict: when only the last unit is
// left) or a file write fails.
long OutputStream_writeSingleChar(OutputStream *s, ZOR_UTF16 unit, int strict);
// count copies of unit: the units written (a failing file write just ends
// the padding), or -1 in strict mode when they would take the last unit.
long OutputStream_writeMultipleChar(OutputStream *s, ZOR_UTF16 unit, long count, int strict);
size_t OutputStream_getWrittenChars(const OutputStream *s);
int OutputStream_isFileOutputStream(const OutputStream *s);
size_t OutputStream_getMaxLength(const OutputStream *s);
// Terminates a buffer target behind the units written, or on its last unit
// when the buffer is full; nothing for a file.
void OutputStream_writeNullTermination(OutputStream *s);

// The five flags, each 0 or 1.
struct OutputFlags {
  int leftJustified = 0;    // "-"
  int signConversion = 0;   // "+"
  int space = 0;            // " "
  int alternativeForm = 0;  // "#"
  int zero = 0;             // "0"
};
// Reads flags at text; returns the units consumed (at most 5).
int OutputFlags_parse(OutputFlags *f, const ZOR_UTF16 *text);
void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags *f);
void OutputFlags_switchOnSignConversionFlag(OutputFlags *f);
void OutputFlags_switchOnSpaceFlag(OutputFlags *f);
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags *f);
void OutputFlags_switchOnZeroFlag(OutputFlags *f);

// Width: only the value is used; positional arguments are not supported.
struct FieldWidth {
  int value = -1;  // -1: not given
  int isStatic = 0;
  int argumentPosition = -1;
  int argumentValue = -1;
};
int FieldWidth_parse(FieldWidth *w, const ZOR_UTF16 *text, va_list *args);
int FieldWidth_isStatic(const FieldWidth *w);
void FieldWidth_setArgumentPosition(FieldWidth *w, int position);
void FieldWidth_setArgumentValue(FieldWidth *w, int value);

struct OutputPrecision {
  int value = -1;  // -1: not given
};
int OutputPrecision_parse(OutputPrecision *p, const ZOR_UTF16 *text, va_list *args);

// Kind: 0 none, 2 hh, 4 h, 8 l, 16 ll, 32 j, 64 z, 128 t, 256 L, 512 a 64-bit
// modifier that the parser never produces.
struct LengthModifier {
  int kind = 0;
};
int LengthModifier_parse(LengthModifier *m, const ZOR_UTF16 *text);
int LengthModifier_isCharValue(const LengthModifier *m);
int LengthModifier_isShortValue(const LengthModifier *m);
int LengthModifier_isLongValue(const LengthModifier *m);
int LengthModifier_isLongLong(const LengthModifier *m);
int LengthModifier_isLongLongValue(const LengthModifier *m);
int LengthModifier_isIntMaxValue(const LengthModifier *m);
int LengthModifier_isSizeValue(const LengthModifier *m);
int LengthModifier_isPrtDiffValue(const LengthModifier *m);
int LengthModifier_isLongDoubleValue(const LengthModifier *m);
int LengthModifier_isLongLongI64Value(const LengthModifier *m);

// The converted value of one conversion. Integers keep their digits here and
// the precision's zeros in front of them as a count, so that no precision,
// however large, needs memory; strings point at the caller's text;
// floating-point texts live in the inline buffer or on the heap.
struct OutputConversionSpec {
  ZOR_UTF16 symbol = 0;
  const ZOR_UTF16 *value = nullptr;  // the units of the value (after the zeros)
  size_t valueLen = 0;
  long leadingZeros = 0;  // precision zeros in front of value
  int negative = 0;
  void *writeCount = nullptr;  // %n target (its type by the length)
  bool nonFinite = false;      // inf or nan (never zero padded)
  ZOR_UTF16 small[80];         // digits, "(nil)", a unit
  ZOR_UTF16 *heap = nullptr;   // long floating-point texts
  ZOR_UTF16 inlineText[1025];
};

struct OutputConversion {
  OutputFlags flags;
  FieldWidth width;
  OutputPrecision precision;
  LengthModifier length;
  OutputConversionSpec spec;
  ZOR_UTF16 prefix = 0;  // "-", "+" or blank
  int prefixLen = 0;
  long padding = 0;
};

void OutputConversionSpec_setSymbol(OutputConversionSpec *s, ZOR_UTF16 symbol);
ZOR_UTF16 OutputConversionSpec_getSymbol(const OutputConversionSpec *s);
// 1 when the symbol is a conversion character of the engine.
int OutputConversionSpec_isValid(const OutputConversionSpec *s);
// Takes the argument of the conversion and builds its value.
void OutputConversionSpec_toString(OutputConversionSpec *s, const OutputFlags *f,
                                   const OutputPrecision *p, const LengthModifier *m,
                                   va_list *args);
// The digits of value in base 8, 10 or 16 with the precision rules.
void OutputConversionSpec_itoa__(OutputConversionSpec *s, unsigned long long value, unsigned base,
                                 int upperCase, int precision, int alternative);
// The value's units without the precision zeros (see leadingZeros).
const ZOR_UTF16 *OutputConversionSpec_getConvertedValue(const OutputConversionSpec *s);
size_t OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec *s);
int OutputConversionSpec_isNegative(const OutputConversionSpec *s);
// 1 for the conversions that take a sign: d i o e E f F g G a A.
int OutputConversionSpec_isNumber(const OutputConversionSpec *s);
void *OutputConversionSpec_getWriteCountPointer(const OutputConversionSpec *s);

void OutputConversionCtor(OutputConversion *c);
void OutputConversionXtor(OutputConversion *c);
// Reads one specification after the "%"; the units consumed or -1.
int OutputConversion_parse(OutputConversion *c, const ZOR_UTF16 *text, va_list *args);
// The value (OutputConversionSpec_toString), its sign prefix and padding.
void OutputConversion_toString(OutputConversion *c, va_list *args);
// Writes the conversion: the units written, or the first negative stream
// result.
long OutputConversion_output(OutputConversion *c, OutputStream *s, int strict);
void OutputConversion_setArgs(OutputConversion *c, va_list *args);

// One call: the target, the format, a copy of the caller's arguments and
// the strict flag.
struct FormattedOutput {
  OutputStream stream;
  const ZOR_UTF16 *format;
  va_list args;
  int strict;
};

// file not null: the file (size is not read); else buf of size units
// ((size_t)-1: unbounded).
void FormattedOutputCtor(FormattedOutput *obj, FILE *file, ZOR_UTF16 *buf, size_t size,
                         const ZOR_UTF16 *format, int strict, va_list args);
// Runs the whole format: the units produced, or -1.
int FormattedOutput_parse(FormattedOutput *obj);
void FormattedOutputXtor(FormattedOutput *obj);

// The argument check of vvfprintfU16: 1 to go on; 0 when there is nothing
// to write (no file, and no buffer or a size of 0); -1 with errno EBADF
// (no file, no buffer, a size) or EINVAL (no format).
int checkArgs(FILE *file, const ZOR_UTF16 *buf, const ZOR_UTF16 *format, size_t size);
