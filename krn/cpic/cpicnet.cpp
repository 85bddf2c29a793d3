// Net-format copies of the CPI-C layer.
#include "krn/cpic/cpicnet.h"

#include <string>

#include "i18n/zoru16/chrprim.h"
#include "zorresult.h"

namespace {

constexpr int kRingSize = 10;
// A ring buffer that has grown this far beyond what it holds is shrunk.
constexpr size_t kShrinkSlack = 1000;

// The calling thread's ring: one shared by the process would hand a buffer
// to one thread while another still reads it, or grow it under that
// reader. A text handed out stays readable after the thread ended, until a
// later thread takes the slot.
struct Ring {
  std::basic_string<ZOR_UC> buffer[kRingSize];
  int next = 0;
};
ZorLasting<ZorResultStore<Ring>> gRing;

// The length of a text within srcLength: up to its first NUL, and with
// stopAtBlank also its first blank.
template <typename Ch>
int TextLength(const Ch *src, int srcLength, bool stopAtBlank) {
  int n = 0;
  while (n < srcLength && src[n] != Ch(0) && !(stopAtBlank && src[n] == Ch(' '))) ++n;
  return n;
}

}  // namespace

int StCpyNetToUc(ZOR_UC *dst, int *outLength, int capacity, const char *src, int srcLength,
                 bool terminate, bool stopAtBlank) {
  if (outLength != nullptr) *outLength = 0;
  if (src == nullptr || srcLength < 0) srcLength = 0;
  if (terminate || stopAtBlank) srcLength = TextLength(src, srcLength, stopAtBlank);
  const int room = terminate ? capacity - 1 : capacity;
  if (dst == nullptr || room < 0) return CPIC_NET_CUT;
  int written = 0;
  const int rc = srcLength > 0 ? Utf8nToUcnFastOverlap_2(dst, room, &written, src, srcLength) : 0;
  if (rc != 0 && rc != CPIC_NET_CUT) return rc;
  if (terminate)
    dst[written] = cU('\0');
  else if (written > 0 && dst[written - 1] == cU('\0'))
    --written;
  if (outLength != nullptr) *outLength = written;
  return rc;
}

int StCpyUcToNet(char *dst, int *outLength, int capacity, const ZOR_UC *src, int srcLength,
                 bool terminate, bool stopAtBlank) {
  if (outLength != nullptr) *outLength = 0;
  if (dst == nullptr || src == nullptr || srcLength < 0) srcLength = 0;
  if (terminate || stopAtBlank) srcLength = TextLength(src, srcLength, stopAtBlank);
  const int room = terminate ? capacity - 1 : capacity;
  if (dst == nullptr || room < 0) return 0;
  const int n = srcLength < room ? srcLength : room;
  for (int i = 0; i < n; ++i) {
#if ZOR_UC_WIDTH == 16
    // The low byte alone would be another character.
    if (src[i] > 0xFF) {
      dst[i] = '#';
      continue;
    }
#endif
    dst[i] = static_cast<char>(src[i]);
  }
  int length = n;
  if (terminate) dst[length++] = '\0';
  if (outLength != nullptr) *outLength = length;
  return 0;
}

const ZOR_UC *StConvNetToUc(const char *src, int length, bool terminate, bool stopAtBlank) {
  if (length < 0) return cU("");
  Ring *ring = gRing.value.MineOrNull();
  if (ring == nullptr) return cU("");
  std::basic_string<ZOR_UC> &buffer = ring->buffer[ring->next];
  ring->next = (ring->next + 1) % kRingSize;
  const size_t need = static_cast<size_t>(length) + 1;
  try {
    buffer.resize(need);
    if (buffer.capacity() > need + kShrinkSlack) buffer.shrink_to_fit();
  } catch (...) {
    return cU("");
  }
  const int capacity = terminate ? length + 1 : length;
  int written = 0;
  const int rc =
      StCpyNetToUc(buffer.data(), &written, capacity, src, length, terminate, stopAtBlank);
  if (rc != 0 && rc != CPIC_NET_CUT) return cU("");
  buffer[static_cast<size_t>(written)] = cU('\0');
  return buffer.c_str();
}

void StrCopy(char *dst, const char *src, int length) {
  if (dst == nullptr) return;
  const int n = src != nullptr && length > 0 ? TextLength(src, length, true) : 0;
  for (int i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = '\0';
}
