// C-library wrappers with UTF-16 arguments: files, directories, process
// start, time texts and the environment.
#include "i18n/zoru16/nlsui_clib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "i18n/zoru16/nlsui_clibint.h"
#include "i18n/zoru16/u16.h"

namespace {

// Runs C library calls on UTF-16 arguments by converting them to UTF-8 in fixed stack buffers or
// heap copies, and converts results back to UTF-16. Path-like arguments go through
// nlsuiIArgToUtf8, which refuses a text that does not fit instead of passing on a shortened one.
// The exec functions all meet in execArrays, the list forms after gathering their arguments into
// an array. putenvU16 and getenvU16 share one mutex, since the first may free lines that the
// environment has dropped while the second reads values from it.
constexpr size_t MAX_PATH_LN = 1025;
constexpr size_t MAX_MODE_LN = 64;
constexpr size_t MAX_COMMAND_LN = 2048;
constexpr size_t MAX_FORMATSTR_LN = 256;
constexpr size_t MAX_TIMESTR_LN = 256;
constexpr size_t MAX_ENV_LN = 256;
constexpr int MAX_PARAM_NUMBER = 64;

// Converts a path argument (null stays null). False: does not fit.
#define PATH_ARG(var, src, line, fn)                                                             \
  char var##_buf[MAX_PATH_LN];                                                                   \
  const char *var = nullptr;                                                                     \
  if (src) {                                                                                     \
    if (!nlsuiIArgToUtf8(var##_buf, MAX_PATH_LN, src, line, fn, #var, "MAX_PATH_LN")) return -1; \
    var = var##_buf;                                                                             \
  }

// Guards the environment tables.
std::mutex nls_mutex;

// For detailed tracing only: levels up to 15 print nothing.
void traceHigh(const char *text, int line) {
  if (u16_trace_level.load() > 15) u16_traceMsg(text, NLSUI_CLIB_FILE, line, 1);
}

}  // namespace

// Converts src completely or not at all. On false, dst is an empty string (if it has any room) and
// errno is ENAMETOOLONG, so a caller can return its own failure value at once.
bool nlsuiIArgToUtf8(char *dst, size_t size, const ZOR_UTF16 *src, int line, const char *function,
                     const char *arrayName, const char *sizeName) {
  // Measured first: the converter stops before a character that does not
  // fit whole, so its result alone does not show every cut.
  size_t need = U2sToUtf8s(nullptr, src, 0);
  // need leaves out the terminator: with a size of 1025, a text of 1024 bytes fits and one of 1025
  // does not.
  if (need + 1 > size) {
    if (size) dst[0] = 0;
    if (u16_trace_level.load() > 0)
      u16_array_short(sizeName, function, arrayName, NLSUI_CLIB_FILE, line);
    errno = ENAMETOOLONG;
    return false;
  }
  nlsui_U2sToUtf8s_checked(dst, src, size, NLSUI_CLIB_FILE, line, function, arrayName, sizeName);
  return true;
}

// The reverse direction, for results. The checked converter has already reported and set errno
// when this returns false.
bool nlsuiIResToU16(ZOR_UTF16 *dst, size_t size, const char *src, int line, const char *function,
                    const char *arrayName, const char *sizeName) {
  ptrdiff_t r = nlsui_Utf8sToU2s_checked(dst, src, size, NLSUI_CLIB_FILE, line, function, arrayName,
                                         sizeName);
  // A result equal to size is refused too, since dst then has no terminator.
  return r >= 0 && static_cast<size_t>(r) < size;
}

// ------------------------------------------------------------------- files

FILE *fopenU16(const ZOR_UTF16 *path, const ZOR_UTF16 *mode) {
  char pbuf[MAX_PATH_LN], mbuf[MAX_MODE_LN];
  const char *p = nullptr, *m = nullptr;
  if (path) {
    if (!nlsuiIArgToUtf8(pbuf, sizeof pbuf, path, 2030, "fopenU16", "path", "MAX_PATH_LN"))
      return nullptr;
    p = pbuf;
  }
  if (!mode) {  // the C library's fopen would dereference it
    errno = EINVAL;
    return nullptr;
  }
  if (!nlsuiIArgToUtf8(mbuf, sizeof mbuf, mode, 2035, "fopenU16", "mode", "MAX_MODE_LN"))
    return nullptr;
  m = mbuf;
  FILE *f = std::fopen(p, m);
  if (f && path && u16_trace_level.load() > 15)
    nlsui_traceFopen(path, fileno(f), "fopenU16", NLSUI_CLIB_FILE, 2046);
  return f;
}

int vopenU16(const ZOR_UTF16 *path, int flags, va_list args) {
  PATH_ARG(p, path, 1960, "openU16");
  mode_t mode = 0;
  // O_TMPFILE includes the O_DIRECTORY bit on Linux, so the whole mask is compared; a plain bit
  // test would take an O_DIRECTORY open for one that carries a mode. The argument is read only
  // when the flags call for it, because otherwise the caller need not have passed one.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    mode = static_cast<mode_t>(va_arg(args, int));
  int fd = open(p, flags, mode);
  if (fd >= 0 && path && u16_trace_level.load() > 15)
    nlsui_traceFopen(path, fd, "openU16", NLSUI_CLIB_FILE, 1974);
  return fd;
}

int openU16(const ZOR_UTF16 *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int r = vopenU16(path, flags, ap);
  va_end(ap);
  return r;
}

int mkdirU16(const ZOR_UTF16 *path, mode_t mode) {
  PATH_ARG(p, path, 1700, "mkdirU16");
  return mkdir(p, mode);
}

int chmodU16(const ZOR_UTF16 *path, mode_t mode) {
  PATH_ARG(p, path, 1710, "chmodU16");
  return chmod(p, mode);
}

int chdirU16(const ZOR_UTF16 *path) {
  PATH_ARG(p, path, 1720, "chdirU16");
  return chdir(p);
}

int accessU16(const ZOR_UTF16 *path, int mode) {
  PATH_ARG(p, path, 1730, "accessU16");
  return access(p, mode);
}

int removeU16(const ZOR_UTF16 *path) {
  PATH_ARG(p, path, 1740, "removeU16");
  return std::remove(p);
}

int renameU16(const ZOR_UTF16 *from, const ZOR_UTF16 *to) {
  // The macro names its buffer after the variable, so the two paths get separate buffers. Both are
  // converted before rename runs, and a path that is too long changes nothing on disk.
  PATH_ARG(f, from, 1750, "renameU16");
  PATH_ARG(t, to, 1751, "renameU16");
  return std::rename(f, t);
}

// ------------------------------------------------------------- directories

DIR *opendirU16(const ZOR_UTF16 *name) {
  if (!name) {  // the C library's opendir would dereference it
    errno = EINVAL;
    return nullptr;
  }
  char buf[MAX_PATH_LN];
  if (!nlsuiIArgToUtf8(buf, sizeof buf, name, 1800, "opendirU16", "name", "MAX_PATH_LN"))
    return nullptr;
  return opendir(buf);
}

namespace {

// Copies one C entry; 0, or the errno of a failed name conversion.
int copyEntry(const struct dirent *d, direntU16 *out) {
  out->d_ino = static_cast<uint32_t>(d->d_ino);
  out->d_reclen = d->d_reclen;
  if (!nlsuiIResToU16(out->d_name, MAX_PATH_LN, d->d_name, 1830, "readdirU16", "d_name",
                      "MAX_PATH_LN"))
    return errno ? errno : EILSEQ;
  return 0;
}

// One entry for the whole process: what readdirU16 returned is overwritten by its next call, on
// whichever stream. readdir_rU16 fills the caller's entry instead.
direntU16 g_dirent;

}  // namespace

direntU16 *readdirU16(DIR *dir) {
  struct dirent *d = readdir(dir);
  if (!d) return nullptr;
  // Null therefore means the end of the directory, a read error or a name that could not be
  // converted; the last of these sets errno.
  return copyEntry(d, &g_dirent) == 0 ? &g_dirent : nullptr;
}

int readdir_rU16(DIR *dir, direntU16 *entry, direntU16 **result) {
  // readdir on one stream is reentrant in this C library; the deprecated
  // readdir_r adds nothing.
  errno = 0;
  // readdir returns null both at the end and on an error but changes errno only for the error.
  // With errno cleared beforehand, the end gives 0 with a null *result, and an error gives its
  // number.
  struct dirent *d = readdir(dir);
  if (!d) {
    *result = nullptr;
    return errno;
  }
  int rc = copyEntry(d, entry);
  if (rc) return rc;
  *result = entry;
  return 0;
}

ZOR_UTF16 *getcwdU16(ZOR_UTF16 *buf, size_t n) {
  // Null with 0 asks for a buffer of default size, which the caller frees; null with another n
  // gets a buffer of n units.
  if (!buf && n == 0) n = MAX_PATH_LN;
  if (n == 0) {
    errno = ERANGE;
    return nullptr;
  }
  char narrow[MAX_PATH_LN];
  // One UTF-16 unit stands for at most 3 bytes of UTF-8, so n = 100 allows 300 bytes, while from n
  // = 341 on the full 1025 are used. Comparing by division first keeps 3 * n from wrapping for a
  // huge n.
  size_t nsize = n < MAX_PATH_LN / 3 ? 3 * n : MAX_PATH_LN;
  if (!getcwd(narrow, nsize)) return nullptr;
  ZOR_UTF16 *out = buf;
  if (!out) {
    // A count whose byte size wraps cannot be allocated: ENOMEM, as getcwd.
    out = n <= SIZE_MAX / sizeof(ZOR_UTF16)
              ? static_cast<ZOR_UTF16 *>(std::malloc(n * sizeof(ZOR_UTF16)))
              : nullptr;
    if (!out) {
      u16_malloc_error("getcwdU16", NLSUI_CLIB_FILE, 1880);
      errno = ENOMEM;
      return nullptr;
    }
  }
  ptrdiff_t r = Utf8sToU2s(out, narrow, n);
  // The byte limit is only an upper bound. With n = 10, an ASCII path of 12 bytes passes getcwd's
  // limit of 30 but needs 13 units with its terminator, and ends here with ERANGE.
  if (r < 0 || static_cast<size_t>(r) >= n) {
    if (r < 0) u16_utf8conv_error(nullptr, narrow, n, NLSUI_CLIB_FILE, 1885, "getcwdU16");
    if (!buf)
      std::free(out);
    else
      buf[0] = 0;
    // Set last, so that the report and the free above cannot replace it.
    errno = r < 0 ? EILSEQ : ERANGE;
    return nullptr;
  }
  return out;
}

// ----------------------------------------------------------------- process

int systemU16(const ZOR_UTF16 *command) {
  // A null command asks the C library whether a command processor is available; it is passed on
  // unconverted.
  if (!command) return std::system(nullptr);
  char buf[MAX_COMMAND_LN];
  if (!nlsuiIArgToUtf8(buf, sizeof buf, command, 1900, "systemU16", "command", "MAX_COMMAND_LN"))
    return -1;
  return std::system(buf);
}

namespace {

// A null-terminated array of heap UTF-8 copies of UTF-16 strings.
struct Utf8Vector {
  char **items = nullptr;
  // Slots below count own their strings and the rest stay null from calloc, so items is terminated
  // after every add. The caller must not add more than the capacity it asked for.
  size_t count = 0;
  // Once false it stays false and further adds do nothing, so execArrays can test it once after
  // filling both vectors.
  bool ok = true;
  explicit Utf8Vector(size_t capacity) {
    items = static_cast<char **>(std::calloc(capacity + 1, sizeof(char *)));
    ok = items != nullptr;
    if (!ok) u16_malloc_error("execU16", NLSUI_CLIB_FILE, 2300);
  }
  ~Utf8Vector() {
    if (!items) return;
    for (size_t i = 0; i < count; ++i) std::free(items[i]);
    std::free(items);
  }
  // The destructor frees the strings, so a copy would free them a second time.
  Utf8Vector(const Utf8Vector &) = delete;
  Utf8Vector &operator=(const Utf8Vector &) = delete;
  void add(const ZOR_UTF16 *s) {
    if (!ok) return;
    // A three-byte character such as U+20AC takes one unit, and a surrogate pair takes 4 bytes for
    // its two units. The last 3 bytes leave room for the terminator.
    size_t bytes = 3 * strlenU16(s) + 3;  // always enough: 3 bytes a unit
    char *b = static_cast<char *>(std::malloc(bytes));
    if (!b) {
      u16_malloc_error("execU16", NLSUI_CLIB_FILE, 2310);
      ok = false;
      return;
    }
    U2sToUtf8s(b, s, bytes);
    items[count++] = b;
  }
};

// A null array counts as empty.
size_t countOf(ZOR_UTF16 *const v[]) {
  size_t n = 0;
  while (v && v[n]) ++n;
  return n;
}

enum class ExecKind { kV, kVP, kVE };

// Builds the UTF-8 arrays and replaces the process image. A successful exec does not return, so
// coming back at all means failure and the result is -1; the vectors then free their copies.
int execArrays(ExecKind kind, const ZOR_UTF16 *path, ZOR_UTF16 *const argv[],
               ZOR_UTF16 *const envp[], const char *function) {
  char pbuf[MAX_PATH_LN];
  const char *p = nullptr;
  if (path) {
    if (!nlsuiIArgToUtf8(pbuf, sizeof pbuf, path, 2320, function, "path", "MAX_PATH_LN")) return -1;
    p = pbuf;
  }
  Utf8Vector args(countOf(argv));
  for (size_t i = 0; i < countOf(argv); ++i) args.add(argv[i]);
  Utf8Vector env(countOf(envp));
  for (size_t i = 0; i < countOf(envp); ++i) env.add(envp[i]);
  if (!args.ok || !env.ok) return -1;
  switch (kind) {
    case ExecKind::kV: execv(p, args.items); break;
    case ExecKind::kVP: execvp(p, args.items); break;
    // A null envp stays null here, although env.items would be an empty array: the two are
    // different arguments to execve. The other two kinds keep the current environment and do not
    // use env.
    case ExecKind::kVE: execve(p, args.items, envp ? env.items : nullptr); break;
  }
  return -1;
}

// Collects first and the list arguments up to a null (at most 63).
bool collectList(const ZOR_UTF16 *first, va_list args, const ZOR_UTF16 **out, size_t *n) {
  *n = 0;
  const ZOR_UTF16 *a = first;
  while (a) {
    // Stops at 63 strings, so that the null stored after the loop still fits in slot 63 of the
    // caller's 64.
    if (*n >= MAX_PARAM_NUMBER - 1) {
      if (u16_trace_level.load() > 0)
        u16_array_short("MAX_PARAM_NUMBER", "execlU16", "argv", NLSUI_CLIB_FILE, 2350);
      errno = E2BIG;
      return false;
    }
    out[(*n)++] = a;
    a = va_arg(args, const ZOR_UTF16 *);
  }
  out[*n] = nullptr;
  return true;
}

}  // namespace

int execvU16(const ZOR_UTF16 *path, ZOR_UTF16 *const argv[]) {
  return execArrays(ExecKind::kV, path, argv, nullptr, "execvU16");
}

int execvpU16(const ZOR_UTF16 *file, ZOR_UTF16 *const argv[]) {
  return execArrays(ExecKind::kVP, file, argv, nullptr, "execvpU16");
}

int execveU16(const ZOR_UTF16 *path, ZOR_UTF16 *const argv[], ZOR_UTF16 *const envp[]) {
  return execArrays(ExecKind::kVE, path, argv, envp, "execveU16");
}

namespace {

// The list forms: the arguments up to the null one, then for the "le" form
// the environment array that follows it.
int execList(ExecKind kind, const ZOR_UTF16 *path, const ZOR_UTF16 *first, va_list args,
             const char *name) {
  // Checked before the list is read: a null first would otherwise count as an empty argument list.
  if (!path || !first) {
    errno = ENOENT;
    return -1;
  }
  const ZOR_UTF16 *list[MAX_PARAM_NUMBER];
  size_t n;
  if (!collectList(first, args, list, &n)) return -1;
  ZOR_UTF16 *const *envp = kind == ExecKind::kVE ? va_arg(args, ZOR_UTF16 *const *) : nullptr;
  // The cast only fits the parameter type; the strings are read and copied, not changed.
  return execArrays(kind, path, const_cast<ZOR_UTF16 *const *>(list), envp, name);
}

}  // namespace

int vexeclU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, va_list args) {
  return execList(ExecKind::kV, path, first, args, "execlU16");
}

int vexeclpU16(const ZOR_UTF16 *file, const ZOR_UTF16 *first, va_list args) {
  return execList(ExecKind::kVP, file, first, args, "execlpU16");
}

int vexecleU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, va_list args) {
  return execList(ExecKind::kVE, path, first, args, "execleU16");
}

int execlU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, ...) {
  va_list ap;
  va_start(ap, first);
  int r = vexeclU16(path, first, ap);
  va_end(ap);
  return r;
}

int execlpU16(const ZOR_UTF16 *file, const ZOR_UTF16 *first, ...) {
  va_list ap;
  va_start(ap, first);
  int r = vexeclpU16(file, first, ap);
  va_end(ap);
  return r;
}

int execleU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, ...) {
  va_list ap;
  va_start(ap, first);
  int r = vexecleU16(path, first, ap);
  va_end(ap);
  return r;
}

// -------------------------------------------------------------------- time

size_t strftimeU16(ZOR_UTF16 *dst, size_t max, const ZOR_UTF16 *format, const struct tm *tm) {
  if (!dst || !format) return 0;
  char fbuf[MAX_FORMATSTR_LN];
  if (!nlsuiIArgToUtf8(fbuf, sizeof fbuf, format, 2100, "strfctimeU16", "format",
                       "MAX_FORMATSTR_LN"))
    return 0;
  // The formatted text is limited to 255 bytes whatever max is; a longer one makes strftime return
  // 0, and so does this function.
  char text[MAX_TIMESTR_LN];
  ZOR_DATA_FORMAT_BEGIN
  size_t n = std::strftime(text, sizeof text, fbuf, tm);
  ZOR_DATA_FORMAT_END
  if (n == 0) return 0;
  // Converted into a local buffer first, so dst stays untouched until the whole text is known to
  // fit.
  ZOR_UTF16 wteststr[MAX_TIMESTR_LN];
  if (!nlsuiIResToU16(wteststr, MAX_TIMESTR_LN, text, 2110, "strftimeU16", "wteststr",
                      "MAX_TIMESTR_LN"))
    return 0;
  size_t units = strlenU16(wteststr);
  // max includes the terminator: a text of 10 units needs a max of at least 11. The copy below
  // takes the terminator along.
  if (units >= max) return 0;
  std::memcpy(dst, wteststr, (units + 1) * sizeof(ZOR_UTF16));
  return units;
}

// ------------------------------------------------------------- environment

namespace {

// Buffers handed to putenv; freed once the environment no longer holds them.
struct PutenvTable {
  // putenv keeps the pointer it is given instead of copying the text, so each line must stay
  // allocated while environ points to it. This table remembers the lines in order to free them
  // later; used never exceeds size.
  char **lines = nullptr;
  size_t used = 0, size = 0;
};
PutenvTable g_putenv;

// Compares addresses, not text: the question is whether this very buffer is still referenced, and
// an equal string elsewhere does not count.
bool inEnvironment(const char *p) {
  for (char **e = environ; e && *e; ++e)
    if (*e == p) return true;
  return false;
}

// Under nls_mutex. False when the table could not take the line.
bool rememberPutenv(char *line) {
  PutenvTable &t = g_putenv;
  if (!t.lines) {
    t.lines = static_cast<char **>(std::calloc(128, sizeof(char *)));
    if (!t.lines) return false;
    t.size = 128;
  }
  // The search through environ is put off until the table is full. The new line is not in the
  // table yet, so the sweep cannot free it.
  if (t.used == t.size) {
    char msg[96];
    std::snprintf(msg, sizeof msg,
                  "Entering cleanup_putenv_table(). \nAllocated table lines = %i\n",
                  static_cast<int>(t.size));
    traceHigh(msg, 2161);
    size_t keep = 0;
    for (size_t i = 0; i < t.used; ++i) {
      // Survivors move down in place; keep never passes i, so no unread slot is overwritten.
      if (inEnvironment(t.lines[i]))
        t.lines[keep++] = t.lines[i];
      else
        std::free(t.lines[i]);
    }
    t.used = keep;
    std::snprintf(msg, sizeof msg, "Entries after shrinking: %i\n", static_cast<int>(keep));
    traceHigh(msg, 2200);
    // Grows when fewer than 24 slots came free, so that a nearly full table is not swept again
    // after a few calls. At size 128, 104 survivors leave it as it is and 105 enlarge it to 256.
    if (t.used > t.size - 24) {
      std::snprintf(msg, sizeof msg, "Enlarging table to %i\n", static_cast<int>(t.size + 128));
      traceHigh(msg, 2207);
      char **n = static_cast<char **>(std::realloc(t.lines, (t.size + 128) * sizeof(char *)));
      // Checked before t.lines is replaced, because a failed realloc leaves the old block
      // allocated and in use.
      if (!n) return false;
      t.lines = n;
      t.size += 128;
    }
  }
  t.lines[t.used++] = line;
  return true;
}

// Every distinct value getenvU16 handed out; never freed (callers hold them).
std::set<std::u16string> *g_envCopies = nullptr;

// Returned for a variable that is set but empty, which keeps it apart from the null for an unset
// one.
const ZOR_UTF16 kEmpty[1] = {0};

}  // namespace

int putenvU16(const ZOR_UTF16 *entry) {
  if (!entry) {  // the C library's putenv would dereference it
    errno = EINVAL;
    return -1;
  }
  // Sized for the worst case of 3 bytes a unit, so an entry of any length is converted whole;
  // there is no fixed limit as for paths.
  size_t bytes = 3 * strlenU16(entry) + 3;
  char *line = static_cast<char *>(std::malloc(bytes));
  if (!line) {
    u16_malloc_error("putenvU16", NLSUI_CLIB_FILE, 2140);
    return -1;
  }
  U2sToUtf8s(line, entry, bytes);
  // Held over both putenv and the table update: the sweep frees lines by what environ holds, so
  // neither may change in between.
  std::lock_guard<std::mutex> lock(nls_mutex);
  if (putenv(line) != 0) {
    // The environment did not take the line, so it still belongs to this function.
    std::free(line);
    return -1;
  }
  if (!rememberPutenv(line)) {
    // The environment holds line now: it stays allocated.
    u16_malloc_error("putenvU16", NLSUI_CLIB_FILE, 2150);
    return -1;
  }
  return 0;
}

const ZOR_UTF16 *getenvU16(const ZOR_UTF16 *name) {
  char nbuf[MAX_ENV_LN];
  const char *n = nullptr;
  if (name) {
    if (!nlsuiIArgToUtf8(nbuf, sizeof nbuf, name, 2220, "getenvU16", "name", "MAX_ENV_LN"))
      return nullptr;
    n = nbuf;
  }
  // Held until the value has been copied, since a putenvU16 in another thread could replace the
  // line and free it.
  std::lock_guard<std::mutex> lock(nls_mutex);
  const char *v = n ? std::getenv(n) : nullptr;
  if (!v) return nullptr;
  if (!*v) return kEmpty;
  // A first pass without a destination only counts the units, so the copy can be allocated at its
  // exact size.
  ptrdiff_t units = Utf8sToU2s(nullptr, v, SIZE_MAX);
  if (units < 0) {
    u16_utf8conv_error(nullptr, v, 0, NLSUI_CLIB_FILE, 2230, "getenvU16");
    return nullptr;
  }
  try {
    std::u16string copy(static_cast<size_t>(units), u'\0');
    // The extra unit is the string's own terminator position, which the converter fills with 0.
    Utf8sToU2s(copy.data(), v, copy.size() + 1);
    if (!g_envCopies) g_envCopies = new std::set<std::u16string>();
    // An equal value finds the copy already stored, so repeated reads of an unchanged variable add
    // nothing. Set elements do not move when others are inserted, so pointers returned earlier
    // stay valid.
    auto it = g_envCopies->insert(std::move(copy)).first;
    return reinterpret_cast<const ZOR_UTF16 *>(it->c_str());
  } catch (const std::bad_alloc &) {
    u16_malloc_error("getenvU16", NLSUI_CLIB_FILE, 2240);
    return nullptr;
  }
}
