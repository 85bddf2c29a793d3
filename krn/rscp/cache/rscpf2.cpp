// Reader of "TCP0C.DAT" (see rscpf2.h).
#include "krn/rscp/cache/rscpf2.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kFields = 7;
constexpr int kLineLimit = 497;

FILE *flatTCP0C = nullptr;
int lineno = 0;
char rscpf2_buf[500];
char rscpf2_Sep = ';';
char rscpf2_SepS[2] = ";";
char SearchOs[17], SearchLangs[31], SearchCountry[4], SearchModifier[17];
bool WithSearchOs, WithSearchLangs, WithSearchCountry, WithSearchModifier;
int CountFound = 0;

// Copies key into field (limit characters): false when it is longer.
bool TakeKey(const char *key, char *field, int limit, bool *with) {
  *with = key != nullptr;
  if (key == nullptr) return true;
  if (strlen(key) > static_cast<size_t>(limit)) return false;
  strcpy(field, key);
  return true;
}

void Close() {
  if (flatTCP0C != nullptr) fclose(flatTCP0C);
  flatTCP0C = nullptr;
}

// Splits the buffer at the separator (runs count as one): the count.
int Split(char *line, char *fields[kFields]) {
  int n = 0;
  char *p = line;
  while (*p != 0) {
    while (*p == rscpf2_Sep) ++p;
    if (*p == 0) break;
    if (n == kFields) return n + 1;
    fields[n++] = p;
    while (*p != 0 && *p != rscpf2_Sep) ++p;
    if (*p != 0) *p++ = 0;
  }
  return n;
}

}  // namespace

int strcmpTs(const char *a, const char *b) {
  const size_t la = strlen(a), lb = strlen(b);
  if (la != lb) {
    const char *longer = la > lb ? a : b;
    const size_t common = la > lb ? lb : la, extra = la > lb ? la - lb : lb - la;
    bool blanks = extra <= 26;
    for (size_t i = common; blanks && i < common + extra; ++i) blanks = longer[i] == ' ';
    if (blanks) return memcmp(a, b, common);
  }
  return strcmp(a, b);
}

int rscpf21_InitTCP0C(const char *path, const char *platform, const char *languages,
                      const char *country, const char *modifier, rscpf2PlatformProc proc) {
  if (platform != nullptr && strcmpTs(platform, ".") == 0) {
    if (proc == nullptr) return 3;
    char a[20] = {}, b[20] = {}, own[17] = {};
    proc(a, b, own);
    own[16] = 0;
    strcpy(SearchOs, own);
    WithSearchOs = true;
  } else if (!TakeKey(platform, SearchOs, 16, &WithSearchOs)) {
    return 3;
  }
  if (!TakeKey(languages, SearchLangs, 30, &WithSearchLangs) ||
      !TakeKey(country, SearchCountry, 3, &WithSearchCountry) ||
      !TakeKey(modifier, SearchModifier, 16, &WithSearchModifier))
    return 3;
  Close();
  CountFound = 0;
  flatTCP0C = fopen(path, "r");
  if (flatTCP0C == nullptr) {
    perror(path);
    return 1;
  }
  lineno = 1;
  if (fgets(rscpf2_buf, kLineLimit + 1, flatTCP0C) == nullptr) {
    fprintf(stderr, "%s is empty\n", path);
    Close();
    return 2;
  }
  // Lines end at a line feed alone, here as in every later line: a carriage
  // return before it is part of the line, and such a file is no dump.
  size_t n = strcspn(rscpf2_buf, "\n");
  if (n != 6 || memcmp(rscpf2_buf + 1, "TCP0C", 5) != 0) {
    fprintf(stderr, "%s is not a TCP0C dump\n", path);
    Close();
    return 2;
  }
  rscpf2_Sep = rscpf2_buf[0];
  rscpf2_SepS[0] = rscpf2_Sep;
  return 0;
}

namespace {

// Reads at most kLineLimit characters of a line into buf: false at the
// file's end; *ended tells whether they end the line (a line feed, which
// a NUL read before it may hide from the text, or the file's end).
bool ReadPiece(char *buf, bool *ended) {
  memset(buf, 1, kLineLimit + 1);
  const bool got = fgets(buf, kLineLimit + 1, flatTCP0C) != nullptr;
  *ended = memchr(buf, '\n', kLineLimit + 1) != nullptr || feof(flatTCP0C);
  return got;
}

}  // namespace

int rscpf2r_ReadTCP0C(char **language, char **country, char **modifier, char **codepage,
                      char **locale) {
  if (flatTCP0C == nullptr) return -1;
  bool ended = true;
  while (ReadPiece(rscpf2_buf, &ended)) {
    ++lineno;
    if (!ended) {
      // A line longer than the limit is one wrong line: its rest is no row
      // of its own, which could match with fields the file never held.
      char rest[kLineLimit + 1];
      bool restEnded = false;
      while (ReadPiece(rest, &restEnded) && !restEnded) {
      }
      rscpf2_buf[kLineLimit] = 0;
      if (rscpf2_buf[0] != '#')
        fprintf(stderr, "format error in line %d:\n%s\n", lineno, rscpf2_buf);
      continue;
    }
    if (rscpf2_buf[0] == '#') continue;
    rscpf2_buf[strcspn(rscpf2_buf, "\n")] = 0;
    char line[sizeof rscpf2_buf];
    strcpy(line, rscpf2_buf);
    char *f[kFields] = {};
    const int n = Split(rscpf2_buf, f);
    if (n != kFields) fprintf(stderr, "format error in line %d:\n%s\n", lineno, line);
    const bool match =
        (!WithSearchOs || (f[0] != nullptr && strcmpTs(f[0], SearchOs) == 0)) &&
        (!WithSearchLangs ||
         (f[1] != nullptr && f[1][0] != 0 && strchr(SearchLangs, f[1][0]) != nullptr)) &&
        (!WithSearchCountry || (f[2] != nullptr && strcmpTs(f[2], SearchCountry) == 0)) &&
        (!WithSearchModifier || (f[3] != nullptr && strcmpTs(f[3], SearchModifier) == 0));
    if (!match) continue;
    ++CountFound;
    if (language != nullptr) *language = f[1];
    if (country != nullptr) *country = f[2];
    if (modifier != nullptr) *modifier = f[3];
    if (codepage != nullptr) *codepage = f[4];
    if (locale != nullptr) *locale = f[6];
    return 0;
  }
  Close();
  return CountFound > 0 ? CountFound : -1;
}

void rscpf29_FinishTCP0C() { Close(); }
