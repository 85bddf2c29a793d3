// The Windows error-text table: one row per Windows system, WinSock,
// resolver and HRESULT code, ascending, each text "NAME: message" (the C
// run-time name with an asterisk in front where a code is also an errno
// number: "EPERM*: Operation not permitted OR: Invalid function."). The data
// are UTF-16 in every build, so the table is checked natively as well.
#pragma once

#include <cstddef>
#include <cstdint>

struct SI_ERR_ROW {
  uint32_t code;
  const char16_t *text;
};

// The rows, ascending by code, followed by one end row {0, null}.
extern const SI_ERR_ROW kSiErrRows[];
// Number of rows without the end row.
extern const size_t kSiErrRowCount;

// The text of a code, or null when the table has no row for it (binary search).
const char16_t *SiErrTabText(uint32_t code);
