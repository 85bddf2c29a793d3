// Code-page names of any bytes and any length (-1 and 0..80, NUL and blanks
// inside) through every look-up: each answer is 0 with a code page of four
// digits or the documented failure with "0000", and a hit leads back to a
// table row of that code page.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/rscp/names/rscpcpn.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
bool Digits(const char cp[4]) {
  for (int i = 0; i < 4; ++i)
    if (cp[i] < '0' || cp[i] > '9') return false;
  return true;
}
bool InTable(const F5AliasRow *table, const char cp[4]) {
  for (const F5AliasRow *r = table; r->name != nullptr; ++r)
    if (std::memcmp(r->cp, cp, 4) == 0) return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int len = data[0] % 82 - 1;  // -1 .. 80
  const int what = data[1] % 6;
  // The name: the rest of the input, zero-padded behind so that a count
  // beyond the input and a terminated name stay inside the buffer.
  std::vector<char> name(data + 2, data + size);
  name.resize(name.size() + 82, 0);
  char cp[4] = {'?', '?', '?', '?'};
  int rc = 0;
  switch (what) {
    case 0: rc = rscpCPFromHttp(cp, name.data(), len); break;
    case 1: rc = rscpGetCPFromBrowser(cp, name.data(), len); break;
    case 2:
      rc = findNameInTCP00A(cp, name.data(), len, RSCP_CPNAME_MAX, F5_TCP00A_JAVA, data[0] & 1);
      break;
    case 3: {
      const int other = static_cast<int>(size % 82) - 1;
      const int r = compareTwoUNames(name.data(), len, name.data() + 1, other, data[0] % 3);
      Require(r == 0 || r == 1);
      return 0;
    }
    case 4: {
      int number = 0;
      std::memcpy(&number, name.data(), sizeof number);
      rc = rscpCPFromMS(cp, number);
      Require(rc == 0 || rc == RSCPEODATA);
      Require(Digits(cp));
      return 0;
    }
    default: {
      char out[64];
      std::memset(out, '?', sizeof out);
      const int room = len < 0 ? 0 : len % 40;
      rc = rscpGetCPForBrowser(cp, out, room, name.data());
      Require(rc == 0 || rc == RSCPETOOLONG);
      if (room <= 5 && rc != 0)
        Require(out[0] == '?');
      else
        Require(std::memchr(out, 0, room) != nullptr);
      return 0;
    }
  }
  if (rc != 0) {
    Require(rc == RSCPENOOBJ && std::memcmp(cp, "0000", 4) == 0);
  } else {
    Require(Digits(cp));
    // The name cache answers any look-up that does not ask for the table
    // only, with the HTTP table's code pages.
    const bool cached = what != 2 || (data[0] & 1) == 0;
    Require(InTable(what == 2 ? F5_TCP00A_JAVA : F5_TCP00A_HTTP, cp) ||
            (cached && InTable(F5_TCP00A_HTTP, cp)));
  }
  return 0;
}
