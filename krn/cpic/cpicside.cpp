// Reading the side-information file.
#include "krn/cpic/cpicside.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "zoruc.h"

namespace {

const ZOR_UC *const kModule = cU("cpicside_mt");
const ZOR_UC *const kFn = cU("STIReadSideInfo");
const ZOR_UC *const kCommon = cU("COMMON_PART");
constexpr int kDestMax = 8;
constexpr int kCommonMax = 12;

// The file and the common entry, under sideinfo_cs.
FILE *si_file = nullptr;
ZOR_UC si_name[CPIC_SI_NAME_MAX + 1];
bool common_read = false;
bool common_found = false;

// The common entry's request list and the room of its values.
ZOR_UC c_lu[129], c_tp[65], c_gwhost[130], c_gwserv[21], c_partner[257], c_myname[257], c_lib[257],
    c_user[11], c_password[11], c_mode_name[9], c_local_lu[9], c_session[17], c_profile[8];
unsigned char c_snc_mode, c_snc_qop, c_snc_role;
ZOR_UC c_protocol;
int c_trace, c_sec_type, c_keep_session, c_conv_type, c_buffering, c_trace_raw, c_trace_appchdr;

#define SI_ROW(key, target, size, type) \
  { cU(key), sizeof(key) - 1, target, size, type, 0, 0, 0 }
CPIC_SI_ROW common_rows[] = {
    SI_ROW("LU", c_lu, 128, CPIC_SI_STRING),
    SI_ROW("TP", c_tp, 64, CPIC_SI_STRING),
    SI_ROW("GWHOST", c_gwhost, 129, CPIC_SI_STRING),
    SI_ROW("GWSERV", c_gwserv, 20, CPIC_SI_STRING),
    SI_ROW("SNC_PARTNERNAME", c_partner, 256, CPIC_SI_STRING),
    SI_ROW("SNC_MYNAME", c_myname, 256, CPIC_SI_STRING),
    SI_ROW("SNC_LIB", c_lib, 256, CPIC_SI_STRING),
    SI_ROW("SNC_MODE", &c_snc_mode, 1, CPIC_SI_DIGIT),
    SI_ROW("SNC_QOP", &c_snc_qop, 1, CPIC_SI_DIGIT),
    SI_ROW("SNC_ROLE", &c_snc_role, 1, CPIC_SI_DIGIT),
    SI_ROW("PROTOCOL", &c_protocol, 1, CPIC_SI_CHAR),
    SI_ROW("CPIC_TRACE", &c_trace, 1, CPIC_SI_INT),
    SI_ROW("SEC_USER_ID", c_user, 10, CPIC_SI_STRING),
    SI_ROW("SEC_PASSWORD", c_password, 10, CPIC_SI_STRING),
    SI_ROW("SEC_TYPE", &c_sec_type, 1, CPIC_SI_INT),
    SI_ROW("MODE_NAME", c_mode_name, 8, CPIC_SI_STRING),
    SI_ROW("LOCAL_LU", c_local_lu, 8, CPIC_SI_STRING),
    SI_ROW("UNIQUE_SESSION_NAME", c_session, 16, CPIC_SI_STRING),
    SI_ROW("KEEP_SESSION", &c_keep_session, 1, CPIC_SI_INT),
    SI_ROW("CONV_TYPE", &c_conv_type, 1, CPIC_SI_INT),
    SI_ROW("PROFILE", c_profile, 7, CPIC_SI_STRING),
    SI_ROW("BUFFERING", &c_buffering, 1, CPIC_SI_INT),
    SI_ROW("TRACE_RAW", &c_trace_raw, 1, CPIC_SI_INT),
    SI_ROW("TRACE_APPCHDR", &c_trace_appchdr, 1, CPIC_SI_INT),
    {nullptr, 0, nullptr, 0, 0, 0, 0, 0},
};
#undef SI_ROW
// Which common values were cut by the width of their line, so that a
// caller taking one hears of the cut too.
bool common_cut[std::size(common_rows)];
// The room of each common row: a read sets a string row's size to what it
// stored, and a list built anew starts from its room again.
const auto common_room = [] {
  std::array<int, std::size(common_rows)> room{};
  for (size_t i = 0; i < room.size(); ++i) room[i] = common_rows[i].size;
  return room;
}();

bool Blank(ZOR_UC c) { return c == ' ' || c == '\t'; }
bool Trailing(ZOR_UC c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool Cut(ZOR_UC c) {
  return c == ';' || c == '#' || c == '*' || c == '"' || c == '\t' || c == '\r' || c == '\n';
}

// Removes trailing blanks, tabs and line ends, never the first character.
void StripTail(ZOR_UC *s) {
  size_t n = strlenUc(s);
  while (n > 1 && Trailing(s[n - 1])) s[--n] = 0;
}

struct Trace {
  int level;
  FILE *file;
  bool At(int l) const { return file != nullptr && level >= l; }
};

// A decimal number with an optional sign, read up to its first other
// character and clamped to [low, high]; false when no digit comes.
bool Decimal(const ZOR_UC *s, long long low, long long high, long long *out) {
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (!isdigitUc(*s)) return false;
  long long n = 0;
  for (; isdigitUc(*s); ++s) {
    n = n * 10 + (*s - '0');
    if (n > high + 1LL) n = high + 1LL;  // stays clear of overflow
  }
  n = negative ? -n : n;
  *out = n < low ? low : n > high ? high : n;
  return true;
}

// A bound of a range: digits only, within int.
bool Bound(const ZOR_UC *begin, const ZOR_UC *end, long long *out) {
  if (begin == end) return false;
  long long n = 0;
  for (const ZOR_UC *p = begin; p < end; ++p) {
    if (!isdigitUc(*p)) return false;
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) return false;
  }
  *out = n;
  return true;
}

const ZOR_UC *Shown(const CPIC_SI_ROW &row, const ZOR_UC *value) {
  return strcmpUc(row.key, cU("SEC_PASSWORD")) == 0 ? cU("***") : value;
}

// Stores value into the row by its kind; false for an unknown kind. cut: the
// value lost its end with the end of a line too long to be read whole, and
// is traced as a truncated one however much the row holds.
bool Store(CPIC_SI_ROW &row, const ZOR_UC *value, const Trace &t, const ZOR_UC *suffix, bool cut) {
  const int length = static_cast<int>(strlenUc(value));
  switch (row.type) {
    case CPIC_SI_STRING: {
      const int stored = length < row.size ? length : (row.size > 0 ? row.size : 0);
      ZOR_UC *target = static_cast<ZOR_UC *>(row.target);
      memcpyUc(target, value, static_cast<size_t>(stored));
      target[stored] = 0;
      row.found_len = stored;
      row.size = stored;
      if (stored < length || cut)
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: truncated value %s from %s to %s%s\n"), kFn,
                 row.key, Shown(row, value), Shown(row, target), suffix);
      else
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: assign %s=%s%s\n"), kFn, row.key,
                 Shown(row, target), suffix);
      break;
    }
    case CPIC_SI_CHAR:
    case CPIC_SI_DIGIT: {
      const ZOR_UC c = value[0];
      // A digit row is read back as a number, so its trace shows the number
      // stored ("x" stores 72), not the character of the file.
      const bool digit = row.type == CPIC_SI_DIGIT;
      const unsigned char number = static_cast<unsigned char>(c - '0');
      if (digit)
        *static_cast<unsigned char *>(row.target) = number;
      else
        *static_cast<ZOR_UC *>(row.target) = c;
      row.found_len = length > 0 ? 1 : 0;
      if (length > 1 && digit)
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: truncated value %s from %s to %d%s\n"), kFn,
                 row.key, value, static_cast<int>(number), suffix);
      else if (length > 1)
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: truncated value %s from %s to %c%s\n"), kFn,
                 row.key, value, static_cast<int>(c), suffix);
      else if (digit)
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: assign %s=%d%s\n"), kFn, row.key,
                 static_cast<int>(number), suffix);
      else
        DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: assign %s=%c%s\n"), kFn, row.key,
                 static_cast<int>(c), suffix);
      break;
    }
    case CPIC_SI_SHORT:
    case CPIC_SI_INT: {
      long long n = 0;
      const bool isShort = row.type == CPIC_SI_SHORT;
      if (!Decimal(value, isShort ? INT16_MIN : INT_MIN, isShort ? INT16_MAX : INT_MAX, &n)) n = 0;
      if (isShort)
        *static_cast<int16_t *>(row.target) = static_cast<int16_t>(n);
      else
        *static_cast<int *>(row.target) = static_cast<int>(n);
      row.found_len = length;
      DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: assign %s=%d%s\n"), kFn, row.key,
               static_cast<int>(n), suffix);
      break;
    }
    default:
      DPTRC_LOC_IF(t.At(DPTRC_ERR), DpTrcErr, t.file, cU("%s: unknown CPIC_SI_TYPE %d\n"), kFn,
                   row.type);
      return false;
  }
  row.assigned = 1;
  return true;
}

CPIC_SI_ROW *FindRow(CPIC_SI_ROW *rows, const ZOR_UC *key) {
  for (CPIC_SI_ROW *r = rows; r->key != nullptr; ++r)
    if (strcmpUc(r->key, key) == 0) return r;
  return nullptr;
}

// Whether fgets filled buf up to and including a line end. buf was filled
// with non-NUL units before the read, so the terminator fgets wrote is the
// last NUL: a NUL inside the line does not hide its end.
bool EndsLine(const ZOR_UC *buf) {
  int end = CPIC_SI_LINE_MAX;
  while (end > 0 && buf[end] != 0) --end;
  return end > 0 && buf[end - 1] == '\n';
}

// The next line of the file as system characters, or false at its end. A
// line longer than the room keeps its first CPIC_SI_LINE_MAX characters and
// its rest is read and dropped (*cut set): read as a line of its own, the
// tail of a long comment would set a key or start an entry.
bool NextLine(ZOR_UC *line, bool *cut) {
  ZOR_UC rest[CPIC_SI_LINE_MAX + 1];
  ZOR_UC *buf = line;
  *cut = false;
  for (;;) {
    std::fill_n(buf, CPIC_SI_LINE_MAX + 1, ZOR_UC{1});
    if (fgetsUc(buf, CPIC_SI_LINE_MAX + 1, si_file) == nullptr) return buf != line;
    // A piece beyond the room is lost, unless it only ends the line.
    if (buf != line && buf[0] != '\r' && buf[0] != '\n') *cut = true;
    if (EndsLine(buf)) return true;
    buf = rest;
  }
}

// Whether the value of an entry line runs to the line's last character
// (no character that ends a value stops it before).
bool ValueRunsToEnd(const ZOR_UC *line) {
  const ZOR_UC *v = strchrUc(line, '=');
  if (v == nullptr) return false;
  ++v;
  while (Blank(*v)) ++v;
  while (*v != 0 && Cut(*v)) ++v;
  while (*v != 0 && !Cut(*v)) ++v;
  return *v == 0;
}

// Fills the rows from the entry of dest (already cut); whether it was found.
bool ReadEntry(const ZOR_UC *dest, CPIC_SI_ROW *rows, const Trace &t) {
  ZOR_UC line[CPIC_SI_LINE_MAX + 1], key[CPIC_SI_LINE_MAX + 1], value[CPIC_SI_LINE_MAX + 1];
  DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: search for destination >%s<\n"), kFn, dest);
  bool found = false;
  bool cut = false;
  while (!found && NextLine(line, &cut)) {
    if (STIReadSideInfoLine(key, value, line) == 0) continue;
    DPTRC_IF(t.At(DPTRC_DETAIL), t.file, cU("%s: %s=%s\n"), kFn, key,
             strcmpUc(key, cU("SEC_PASSWORD")) == 0 ? cU("***") : value);
    if (strcmpUc(key, cU("DEST")) != 0 || !STIDestMatches(value, dest)) continue;
    if (strcmpUc(value, dest) != 0)
      DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("STIDestFound: dest %s matches %s\n"), dest, value);
    DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: destination >%s< found\n"), kFn, dest);
    found = true;
  }
  if (!found) return false;
  while (NextLine(line, &cut)) {
    if (STIReadSideInfoLine(key, value, line) == 0) continue;
    if (strcmpUc(key, cU("DEST")) == 0) break;
    CPIC_SI_ROW *row = FindRow(rows, key);
    if (row == nullptr) {
      DPTRC_IF(t.At(DPTRC_DETAIL), t.file, cU("%s: unknown parameter %s=%s ignored\n"), kFn, key,
               strcmpUc(key, cU("SEC_PASSWORD")) == 0 ? cU("***") : value);
      continue;
    }
    if (row->assigned) continue;
    const bool valueCut = cut && ValueRunsToEnd(line);
    if (Store(*row, value, t, cU(""), valueCut) && rows == common_rows)
      common_cut[row - common_rows] = valueCut;
  }
  return true;
}

// The rows still open take the common entry's values of the same key.
void FillFromCommon(CPIC_SI_ROW *rows, const Trace &t) {
  for (CPIC_SI_ROW *r = rows; r->key != nullptr; ++r) {
    if (r->assigned) continue;
    const CPIC_SI_ROW *c = FindRow(common_rows, r->key);
    if (c == nullptr || !c->assigned) continue;
    if (c->type != r->type) {
      DPTRC_LOC_IF(t.At(DPTRC_ERR), DpTrcErr, t.file, cU("%s: incompatible types (%d%d) for %s\n"),
                   kFn, c->type, r->type, r->key);
      continue;
    }
    ZOR_UC text[CPIC_SI_LINE_MAX + 2];
    switch (c->type) {
      case CPIC_SI_STRING:
        strcpy_sUc(text, sizeof text / sizeof text[0], static_cast<const ZOR_UC *>(c->target));
        break;
      case CPIC_SI_CHAR:
        text[0] = *static_cast<const ZOR_UC *>(c->target);
        text[1] = 0;
        break;
      case CPIC_SI_DIGIT:
        text[0] = static_cast<ZOR_UC>('0' + *static_cast<const unsigned char *>(c->target));
        text[1] = 0;
        break;
      default:
        snprintf_sUc(text, sizeof text / sizeof text[0], cU("%d"),
                     *static_cast<const int *>(c->target));
    }
    if (Store(*r, text, t, cU(" (from COMMON_PART)"), common_cut[c - common_rows])) {
      r->from_common = 1;
      // The common value's length, so that a caller sees a cut to its size.
      if (r->type == CPIC_SI_STRING) r->found_len = c->found_len;
    }
  }
}

// Opens the file unless it is open under this name. 0 or errno.
int Open(const ZOR_UC *path, const Trace &t) {
  ZOR_UC name[CPIC_SI_NAME_MAX + 1] = {};
  const ZOR_UC *given = path;
  if (given == nullptr) given = STIGetenv(cU("SIDE_INFO"));
  if (given == nullptr) given = cU("sideinfo");
  if (strnlenUc(given, CPIC_SI_NAME_MAX + 1) <= CPIC_SI_NAME_MAX)
    strcpy_sUc(name, CPIC_SI_NAME_MAX + 1, given);
  if (si_file != nullptr && strcmpUc(name, si_name) == 0) return 0;
  if (si_file != nullptr) fclose(si_file);
  strcpy_sUc(si_name, CPIC_SI_NAME_MAX + 1, name);
  // An empty name (one too long was left empty) is opened too: its error
  // number is the system's, never one left behind by an earlier call.
  errno = 0;
  si_file = fopenUc(name, cU("r"));
  if (si_file == nullptr) return errno != 0 ? errno : ENOENT;
  DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: file %s opened\n"), kFn, si_name);
  return 0;
}

void Release(int keepOpen, const Trace &t) {
  if (si_file == nullptr) return;
  if (keepOpen == 1) {
    rewind(si_file);
    DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: rewind sideinfo file %s\n"), kFn, si_name);
    return;
  }
  const int closed = fclose(si_file);
  si_file = nullptr;
  DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: close sideinfo file %s (%d)\n"), kFn, si_name, closed);
}

// One read of an entry; the common entry first on the first call.
int Read(const ZOR_UC *path, const ZOR_UC *dest, CPIC_SI_ROW *rows, int keepOpen, int *detailRc,
         const Trace &t, bool common) {
  if (!common && !common_read) {
    common_read = true;
    const int rc = Read(path, kCommon, common_rows, keepOpen, detailRc, t, true);
    if (rc != CM_OK) return rc;
  }
  if (const int err = Open(path, t); err != 0) {
    ErrSetSys(CPIC_ERR_COMPONENT, CPIC_ERR_VERSION, kModule, __LINE__, 0,
              cU("failed to open file %s"), C_NO_SIDE_INFO, nullptr, cU("fopen"), err, si_name);
    CpicTrcErrInfo();
    *detailRc = C_NO_SIDE_INFO;
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  ZOR_UC cut[kCommonMax + 1] = {};
  const size_t most = common ? kCommonMax : kDestMax;
  for (size_t i = 0; i < most && dest[i] != 0 && dest[i] != ' '; ++i) cut[i] = dest[i];
  const bool found = ReadEntry(cut, rows, t);
  Release(keepOpen, t);
  if (common) {
    common_found = found;
    if (!found) DPTRC_IF(t.At(DPTRC_FLOW), t.file, cU("%s: no COMMON_PART found\n"), kFn);
    return CM_OK;
  }
  if (!found) {
    ErrSet(CPIC_ERR_COMPONENT, CPIC_ERR_VERSION, kModule, __LINE__,
           cU("no sideinfo entry %-8.8s found"), C_NO_SIDE_INFO_ENTRY, nullptr, dest);
    CpicTrcErrInfo();
    *detailRc = C_NO_SIDE_INFO_ENTRY;
    return CM_PRODUCT_SPECIFIC_ERROR;
  }
  if (common_found) FillFromCommon(rows, t);
  return CM_OK;
}

}  // namespace

int STIReadSideInfoLine(ZOR_UC *key, ZOR_UC *value, const ZOR_UC *line) {
  key[0] = value[0] = 0;
  if (line[0] == '#' || line[0] == '*') return 0;
  const ZOR_UC *equal = strchrUc(line, '=');
  if (equal == nullptr) return 0;
  const ZOR_UC *k = line;
  while (k < equal && Blank(*k)) ++k;
  const size_t keyLength = static_cast<size_t>(equal - k);
  memcpyUc(key, k, keyLength);
  key[keyLength] = 0;
  StripTail(key);
  const ZOR_UC *v = equal + 1;
  while (Blank(*v)) ++v;
  while (*v != 0 && Cut(*v)) ++v;
  size_t valueLength = 0;
  while (v[valueLength] != 0 && !Cut(v[valueLength])) ++valueLength;
  memcpyUc(value, v, valueLength);
  value[valueLength] = 0;
  StripTail(value);
  return 1;
}

bool STIDestMatches(const ZOR_UC *destValue, const ZOR_UC *dest) {
  if (strcmpUc(destValue, dest) == 0) return true;
  const ZOR_UC *under = strchrUc(dest, '_');
  if (under == nullptr) return false;
  long long number = 0;
  if (!Bound(under + 1, under + strlenUc(under), &number)) return false;
  const size_t prefix = static_cast<size_t>(under - dest) + 1;  // with the "_"
  if (strncmpUc(destValue, dest, prefix) != 0 || destValue[prefix] != '[') return false;
  const ZOR_UC *low = destValue + prefix + 1;
  const ZOR_UC *dash = strchrUc(low, '-');
  if (dash == nullptr) return false;
  const ZOR_UC *close = strchrUc(dash, ']');
  if (close == nullptr || close[1] != 0) return false;
  long long from = 0, to = 0;
  if (!Bound(low, dash, &from) || !Bound(dash + 1, close, &to)) return false;
  return number >= from && number <= to;
}

int STIReadSideInfo(const ZOR_UC *path, const ZOR_UC *dest, CPIC_SI_ROW *rows, int keepOpen,
                    int *detailRc, int traceLevel, FILE *traceFile) {
  if (dest == nullptr || dest[0] == 0) {
    ErrSet(CPIC_ERR_COMPONENT, CPIC_ERR_VERSION, kModule, __LINE__,
           cU("no sideinfo entry specified"), C_NO_SYMDEST, nullptr);
    CpicTrcErrInfo();
    *detailRc = C_NO_SYMDEST;
    return CM_PROGRAM_PARAMETER_CHECK;
  }
  *detailRc = 0;
  const Trace t{traceLevel, traceFile};
  return Read(path, dest, rows, keepOpen, detailRc, t, false);
}

void STISideInfoExit() {
  if (si_file != nullptr) fclose(si_file);
  si_file = nullptr;
  si_name[0] = 0;
  common_read = common_found = false;
  for (CPIC_SI_ROW *r = common_rows; r->key != nullptr; ++r) {
    r->assigned = r->from_common = r->found_len = 0;
    r->size = common_room[static_cast<size_t>(r - common_rows)];
    common_cut[r - common_rows] = false;
    if (r->type == CPIC_SI_STRING) static_cast<ZOR_UC *>(r->target)[0] = 0;
  }
}
