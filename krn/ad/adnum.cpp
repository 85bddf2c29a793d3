// Fixed-width decimal number fields of admin records and block headers.
#include <climits>

#include "krn/ad/ad.h"

namespace {

template <typename C>
int NumToField(int value, C *field, int width) {
  if (width < 1) return -1;
  for (int i = 0; i < width; ++i) field[i] = static_cast<C>(' ');
  if (value == INT_MIN) {
    field[0] = static_cast<C>('*');
    return -1;
  }
  unsigned magnitude = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
  int pos = width - 1;
  // The digits that fit stay in place even when the number as a whole does
  // not: the overflow mark goes over the first position only.
  do {
    if (pos < 0) {
      field[0] = static_cast<C>('*');
      return -1;
    }
    field[pos--] = static_cast<C>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    if (pos < 0) {
      field[0] = static_cast<C>('*');
      return -1;
    }
    field[pos] = static_cast<C>('-');
  }
  return 0;
}

template <typename C>
int FieldToNum(const C *field, int width) {
  if (width <= 0) return -1;
  int i = 0;
  while (i < width && field[i] == static_cast<C>(' ')) ++i;
  if (i == width) return -1;
  bool negative = false;
  if (field[i] == static_cast<C>('-')) {
    negative = true;
    if (++i == width) return -1;
  }
  if (field[i] < static_cast<C>('0') || field[i] > static_cast<C>('9')) return -1;
  unsigned value = 0;  // wraps as a 32-bit number, as the readers always did
  for (; i < width && field[i] >= static_cast<C>('0') && field[i] <= static_cast<C>('9'); ++i)
    value = value * 10u + static_cast<unsigned>(field[i] - static_cast<C>('0'));
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

}  // namespace

int AdNumToStr(int value, ZOR_UC *field, int width) { return NumToField(value, field, width); }
int AdStrToNum(const ZOR_UC *field, int width) { return FieldToNum(field, width); }
int AdNumToUtf8(int value, char *field, int width) { return NumToField(value, field, width); }
int AdUtf8ToNum(const char *field, int width) { return FieldToNum(field, width); }
