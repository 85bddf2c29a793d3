// Platform layer of the error information (POSIX build): system error
// texts and the local time of a record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"

void ErrPStrerror(int errno_value, ZOR_UC *buffer, int size) {
  // strerrordesc_np tells a known number from an unknown one, which the
  // "Unknown error %d" text of strerror_r does not.
  const char *text = strerrordesc_np(errno_value);
  size_t sz = static_cast<size_t>(size);
  if (text == nullptr)
    snprintf(buffer, sz, "(%d) - illegal errno", errno_value);
  else if (strlen(text) < sz)
    memcpy(buffer, text, strlen(text) + 1);
  else
    snprintf(buffer, sz, "(%d) - error text too long", errno_value);
}

void ErrITimeText(ZOR_UC *buffer, int size) {
  time_t now = time(nullptr);
  struct tm tm;
  char text[64];
  if (localtime_r(&now, &tm) == nullptr) {
    snprintf(buffer, static_cast<size_t>(size), "%s", "error in ThrLocaltime");
    return;
  }
  if (asctime_r(&tm, text) == nullptr) {
    snprintf(buffer, static_cast<size_t>(size), "%s", "error in ThrAsctime");
    return;
  }
  text[strcspn(text, "\n")] = '\0';
  snprintf(buffer, static_cast<size_t>(size), "%s", text);
}
