// ICU loader of the Windows build (see nlsuiicu.h).
#include "i18n/zoru16/nlsuiicu.h"

#include <io.h>
#include <process.h>
#include <tlhelp32.h>
#include <wctype.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "i18n/zoru16/nlsuiicunames.h"
#include "i18n/zoru16/u16.h"

namespace {

// Finds the ICU 4.0 libraries through PATH, binds their functions by name and answers character
// classification and case calls through a table of atomic function pointers. Every slot starts at
// a LoadingEntry, so the first character call runs loadIcuDo, unless that was called before.
// CommonStage then points the slots at ICU thunks or, through Fatal, at the 7-bit fallbacks;
// I18nStage follows and needs the common library open. Both stages run once and remember their
// result. The thunks read g_sym without a lock, so symbols must be bound before the table offers
// them.
constexpr unsigned kMaxPathLn = 260;  // characters of a library path, terminator included
const char kIcuVersion[] = "4.0.1";
const wchar_t kUc[] = L"icuuc40.dll", kIn[] = L"icuin40.dll";
const char kUcA[] = "icuuc40.dll", kDtA[] = "icudt40.dll", kInA[] = "icuin40.dll";

// ------------------------------------------------------------ the names

enum Sym : int {
// The same lists build this enum and kSymName, so a Sym is also the index of its name: S_u_toupper
// stands for "u_toupper_4_0".
#define NLSUI_SYM(n) S_##n,
  NLSUI_ICU_COMMON_NAMES(NLSUI_SYM) NLSUI_ICU_I18N_NAMES(NLSUI_SYM)
#undef NLSUI_SYM
      S_COUNT
};
const char *const kSymName[S_COUNT] = {
#define NLSUI_SYM(n) #n "_4_0",
    NLSUI_ICU_COMMON_NAMES(NLSUI_SYM) NLSUI_ICU_I18N_NAMES(NLSUI_SYM)
#undef NLSUI_SYM
};
// Counts the names of a list at compile time: a list of three expands to 0 +1 +1 +1 = 3.
#define NLSUI_ONE(n) +1
constexpr int kCoreN = 0 NLSUI_ICU_CORE(NLSUI_ONE), kClassN = 0 NLSUI_ICU_CLASS(NLSUI_ONE),
              kBidiN = 0 NLSUI_ICU_BIDI(NLSUI_ONE), kShapeN = 0 NLSUI_ICU_SHAPE(NLSUI_ONE),
              kNormN = 0 NLSUI_ICU_NORM(NLSUI_ONE), kBrkN = 0 NLSUI_ICU_BRK(NLSUI_ONE),
              kIdnaN = 0 NLSUI_ICU_IDNA(NLSUI_ONE), kCollN = 0 NLSUI_ICU_COLL(NLSUI_ONE),
              kTransN = 0 NLSUI_ICU_TRANS(NLSUI_ONE), kCalN = 0 NLSUI_ICU_CAL(NLSUI_ONE);
#undef NLSUI_ONE

// A run of neighbouring Syms that is bound as a unit. Bind walks from first over count entries, so
// first must be the head of its list and the list must stay in one piece in the enum.
struct Group {
  Sym first;
  int count;
  int flag;  // NlsuiIcuGroup, or -1
};
const Group kCore{S_u_versionToString, kCoreN, NLSUI_ICU_G_CORE};
const Group kClass{S_u_isalnum, kClassN, -1};
// Bound in this order after the table already holds ICU's functions; the first group that fails
// ends CommonStage with a failure.
const Group kOptional[] = {
    {S_ubidi_open, kBidiN, NLSUI_ICU_G_BIDI},
    {S_u_shapeArabic, kShapeN, NLSUI_ICU_G_SHAPING},
    {S_unorm_normalize, kNormN, NLSUI_ICU_G_NORMALISATION},
    {S_ubrk_open, kBrkN, NLSUI_ICU_G_BREAK},
    {S_uidna_toASCII, kIdnaN, NLSUI_ICU_G_IDNA},
};
const Group kI18n[] = {
    {S_ucol_open, kCollN, NLSUI_ICU_G_COLLATION},
    {S_utrans_openU, kTransN, NLSUI_ICU_G_TRANSLITERATION},
    {S_ucal_getAvailable, kCalN, -1},
};

// ------------------------------------------------------------- the state

// All of it guarded by g_mtx except the table, which callers read without
// the lock.
std::recursive_mutex g_mtx;
// Filled by Bind under the lock. The later atomic stores in InstallIcu make the pointers visible
// to threads that call a thunk without the lock.
void *g_sym[S_COUNT];
HMODULE g_uc, g_in;
bool g_flag[NLSUI_ICU_G_COUNT];
bool g_core_bound;
// Set on entry to a stage, before its work, so that a failed search is not repeated by the next
// call.
bool g_common_done, g_i18n_done;
int g_common_result, g_i18n_result;
bool g_7bit_mode;  // nothing in the library sets it
// Level 1 lets only the error messages through until NLSUI_INIT_TRACE_LEVEL says otherwise.
std::atomic<int> g_level{1};
bool g_init_level_read, g_trace_var_gone;
FILE *g_trc_file;
// Set before the file is opened, so a directory that refuses it is not tried again for each
// message.
bool g_trc_file_tried;
std::atomic<void (*)(const char *)> g_sink{nullptr};

// ------------------------------------------------------------- the trace

bool HasStderr() {
  // In a Windows program without a console stderr may have no descriptor (negative), or a
  // descriptor with no stream behind it, for which _get_osfhandle gives -2.
  int fd = _fileno(stderr);
  if (fd < 0) return false;
  intptr_t h = _get_osfhandle(fd);
  return h != -1 && h != -2 && h != 0;
}

// A process counts as a service when its ancestors reach the service
// manager started by the log-on process; only then is a box never shown.
bool IsService() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Without a process list the answer is yes, so that no box can block a process nobody is
  // watching.
  if (snap == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD self = GetCurrentProcessId(), logon = 0;
  bool haveLogon = false, service = false;
  // Holds services.exe and the processes found to descend from it. With winlogon 400, services 500
  // (parent 400), a host 600 (parent 500) and this process 700 (parent 600), the list grows to
  // 500, 600, 700 and the answer is true.
  std::vector<DWORD> ancestors;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    std::wstring exe = e.szExeFile;
    // Names are compared in upper case because their spelling in the process list may vary.
    for (wchar_t &c : exe) c = static_cast<wchar_t>(towupper(c));
    auto inList = [&](DWORD id) {
      for (DWORD a : ancestors)
        if (a == id) return true;
      return false;
    };
    if (!haveLogon && exe == L"WINLOGON.EXE") {
      logon = e.th32ProcessID;
      haveLogon = true;
    } else if (haveLogon && exe == L"SERVICES.EXE" && e.th32ParentProcessID == logon) {
      if (ancestors.size() < 1024) ancestors.push_back(e.th32ProcessID);
    } else if (!ancestors.empty() && inList(e.th32ParentProcessID) && ancestors.size() < 1024) {
      ancestors.push_back(e.th32ProcessID);
    }
    // This test follows the branches above, so a process that descends from services.exe has just
    // been entered when it is looked up here.
    if (e.th32ProcessID == self) {
      service = inList(self);
      break;
    }
  }
  CloseHandle(snap);
  return service;
}

void ReportToEventLog(const char *text) {
  std::wstring w;
  // Bytes are widened one by one. The cast to unsigned char stops sign extension: byte 0xE9
  // becomes 0x00E9 and not 0xFFE9.
  for (const char *p = text; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
  HANDLE h = RegisterEventSourceW(nullptr, L"ZOR-UNICODE");
  if (!h) return;
  const wchar_t *strings[1] = {w.c_str()};
  ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(h);
}

void ShowBoxUnlessSuppressed(const char *text) {
  const UINT all = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  // SetErrorMode returns the previous mode, so setting 0 and putting the old value back at once is
  // a way to read it.
  UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  // The box is suppressed only when all three bits are set. The cheap test comes first, so
  // IsService takes its process snapshot only when needed.
  if ((mode & all) == all || IsService()) return;
  // user32 is bound here, where a box is shown, and not imported: an import
  // sets up the windowing of every process that links this file at its
  // start (under wine a program started beside others could end there
  // before its first line), for a box that almost no process shows.
  HMODULE user = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user == nullptr) return;
  using BoxFn = int(WINAPI *)(HWND, LPCSTR, LPCSTR, UINT);
  if (auto box =
          reinterpret_cast<BoxFn>(reinterpret_cast<void *>(GetProcAddress(user, "MessageBoxA"))))
    box(nullptr, text, "I18N Initialization", MB_OK);
  FreeLibrary(user);
}

// Sends a finished line to the first target there is: the test sink, stderr, or a file in the
// current directory whose name carries the process id. The flush after each line keeps the text if
// the process ends abruptly.
void Emit(const char *line) {
  if (auto sink = g_sink.load()) {
    sink(line);
    return;
  }
  if (HasStderr()) {
    fputs(line, stderr);
    fflush(stderr);
    return;
  }
  if (!g_trc_file_tried) {
    g_trc_file_tried = true;
    char name[64];
    snprintf(name, sizeof name, "nlsui_init_trc_file_%u.trc",
             static_cast<unsigned>(GetCurrentProcessId()));
    g_trc_file = fopen(name, "w");
  }
  if (g_trc_file) {
    fputs(line, g_trc_file);
    fflush(g_trc_file);
  }
}

// One message of `level`, with the blanks and the suffix of the trace.
__attribute__((format(gnu_printf, 3, 4))) void Trc(int level, int srcLine, const char *fmt, ...) {
  int cur = g_level.load();
  if (cur < level) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 1023 characters.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::string line = text;
  // Above level 3 short lines are filled up to 79 characters so that the suffixes line up: a text
  // of 30 gets 49 blanks.
  if (cur > 3 && line.size() < 79) line.append(79 - line.size(), ' ');
  char suffix[64];
  snprintf(suffix, sizeof suffix, " [nlsui0 %d] pid = %d\n", srcLine,
           static_cast<int>(GetCurrentProcessId()));
  line += suffix;
  Emit(line.c_str());
  // An error that neither a sink nor stderr can show goes to a message box and the event log as
  // well, without the suffix.
  if (level == 1 && !g_sink.load() && !HasStderr()) {
    ShowBoxUnlessSuppressed(text);
    ReportToEventLog(text);
  }
}
// A macro, so that __LINE__ gives the line of the message and not that of Trc.
#define TRC(level, ...) Trc(level, __LINE__, __VA_ARGS__)

// Spacing for a reader at stderr; the sink and the trace file get no empty lines.
void Newline() {
  if (g_sink.load()) return;
  if (HasStderr()) fputs("\n", stderr);
}

// Names must match exactly, in lower case. The values fit the levels that the messages here use: 1
// for errors, 4 for progress, 16 for details. -1 tells the caller to keep its level.
int NamedLevel(const char *v) {
  if (!strcmp(v, "none")) return 0;
  if (!strcmp(v, "low")) return 1;
  if (!strcmp(v, "medium")) return 4;
  if (!strcmp(v, "high")) return 16;
  return -1;
}

void ReadLevels() {
  if (!g_init_level_read) {
    g_init_level_read = true;
    if (const char *v = getenv("NLSUI_INIT_TRACE_LEVEL")) {
      int l = NamedLevel(v);
      if (l >= 0) g_level = l;
      if (l == 16) {
        Newline();
        TRC(16, "NLSUI_INIT_TRACE_LEVEL set to 'high'");
      }
    }
  }
  // While NLSUI_TRACE_LEVEL is set it is read again on every loadIcuDo call; once found missing it
  // is not looked up again. An unknown value keeps the current u16 level.
  if (!g_trace_var_gone) {
    const char *v = getenv("NLSUI_TRACE_LEVEL");
    if (!v) {
      g_trace_var_gone = true;
    } else {
      int l = NamedLevel(v);
      u16_set_trace(nullptr, l >= 0 ? l : u16_trace_level.load());
    }
  }
}

// ------------------------------------------------------------- fallbacks

void Check7(unsigned c, const char *fn) {
  // The mask finds bits 7 to 15: 0x41 gives 0, 0xE9 gives 0x80 and is reported. This only reports;
  // the caller still computes its answer. The lock is needed because Emit uses the trace file's
  // state.
  if ((c & 0xFF80) && g_level.load() > 0) {
    std::lock_guard<std::recursive_mutex> lk(g_mtx);
    TRC(1, "ERROR: Non 7-bit character U+%04X encountered in function %s\n", c, fn);
    TRC(1, "This is not supported in 7-bit mode.\n");
  }
}

// ------------------------------------------------------------- the table

NlsuiCtypeFn FallbackOf(int slot) {
  // The order must be that of the slot numbers, as InstallFallbacks and LoadingEntry pick by
  // index.
  static const NlsuiCtypeFn f[NLSUI_CTYPE_SLOTS] = {
      isalnumU, isalphaU, iscntrlU, islowerU, isprintU, isspaceU, isupperU, tolowerU, toupperU};
  return f[slot];
}

template <int Slot>
int LoadingEntry(unsigned c);
// Constant-initialised: a static initialiser elsewhere may call it first.
std::atomic<NlsuiCtypeFn> g_table[NLSUI_CTYPE_SLOTS] = {
    &LoadingEntry<0>, &LoadingEntry<1>, &LoadingEntry<2>, &LoadingEntry<3>, &LoadingEntry<4>,
    &LoadingEntry<5>, &LoadingEntry<6>, &LoadingEntry<7>, &LoadingEntry<8>,
};
// The table above and the list in FallbackOf are written out by hand for nine slots; a tenth would
// otherwise be left without an entry.
static_assert(NLSUI_CTYPE_SLOTS == 9);

template <int... S>
void SetLoadingEntries(std::integer_sequence<int, S...>) {
  (g_table[S].store(&LoadingEntry<S>), ...);
}
void ResetTable() { SetLoadingEntries(std::make_integer_sequence<int, NLSUI_CTYPE_SLOTS>{}); }

template <int Slot>
int LoadingEntry(unsigned c) {
  // Threads that arrive together wait on g_mtx inside; the later ones find the stages done and go
  // on with the entry read below.
  loadIcuDo();
  NlsuiCtypeFn f = g_table[Slot].load();
  // loadIcuDo leaves no slot at its loading entry; should it ever, the
  // fallback answers instead of a loop.
  if (f == &LoadingEntry<Slot>) f = FallbackOf(Slot);
  return f(c);
}

void InstallFallbacks() {
  // Slots change one at a time, so a concurrent caller may still get the old entry, which stays
  // callable.
  for (int i = 0; i < NLSUI_CTYPE_SLOTS; ++i) g_table[i].store(FallbackOf(i));
  TRC(16, "Unicode ctype functions are replaced with 7bit fallback functions");
}

// ICU's classification answers a one-byte truth value and its case
// functions a 32-bit code point; the table's slots answer int, so each
// slot gets a thunk of the right type.
template <Sym S>
int IcuClass(unsigned c) {
  // The comparison turns any nonzero truth value into 1.
  return reinterpret_cast<int8_t (*)(int32_t)>(g_sym[S])(static_cast<int32_t>(c)) != 0;
}
template <Sym S>
int IcuCase(unsigned c) {
  return reinterpret_cast<int32_t (*)(int32_t)>(g_sym[S])(static_cast<int32_t>(c));
}

// Call this only after kClass is bound: the thunks fetch their function from g_sym at call time
// without testing for null.
void InstallIcu() {
  g_table[NLSUI_ISALNUM].store(IcuClass<S_u_isalnum>);
  g_table[NLSUI_ISALPHA].store(IcuClass<S_u_isalpha>);
  g_table[NLSUI_ISCNTRL].store(IcuClass<S_u_iscntrl>);
  g_table[NLSUI_ISLOWER].store(IcuClass<S_u_islower>);
  g_table[NLSUI_ISPRINT].store(IcuClass<S_u_isprint>);
  g_table[NLSUI_ISSPACE].store(IcuClass<S_u_isspace>);
  g_table[NLSUI_ISUPPER].store(IcuClass<S_u_isupper>);
  g_table[NLSUI_TOLOWER].store(IcuCase<S_u_tolower>);
  g_table[NLSUI_TOUPPER].store(IcuCase<S_u_toupper>);
}

// ----------------------------------------------------- loading and binding

std::string Narrow(const std::wstring &w) {
  // With length -1 the count includes the terminator: L"abc" gives n = 4, and the resize below
  // brings the string back to 3. A failed conversion leaves one zero byte and so gives an empty
  // string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(strlen(s.c_str()));
  return s;
}

bool IsAbsolute(const std::wstring &d) {
  // "C:\icu", "C:/icu" and "\\server\share" pass. "C:icu" and "\icu" do not, since they depend on
  // the current directory or drive.
  if (d.size() >= 3 && iswalpha(d[0]) && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/'))
    return true;
  return d.size() >= 2 && d[0] == L'\\' && d[1] == L'\\';
}

// Directory, backslash and file in at most kMaxPathLn characters; empty
// when too long.
std::wstring JoinPath(const std::wstring &dir, const wchar_t *file) {
  size_t fileLen = wcslen(file);
  // The 2 stands for the backslash and the terminator. icuuc40.dll has 11 characters, so a
  // directory of 247 just fits: 247 + 11 + 2 = 260.
  if (dir.size() + fileLen + 2 > kMaxPathLn) {
    TRC(1, "Path %s\\%s exceeds MAX_PATH_LN", Narrow(dir).c_str(), Narrow(file).c_str());
    return std::wstring();
  }
  std::wstring p = dir;
  if (!p.empty() && p.back() != L'\\') p += L'\\';
  return p + file;
}

HMODULE OpenWide(const std::wstring &path) {
  // An absolute path takes what it imports from its own directory and the
  // system directory; a bare name comes from the system directory only.
  bool abs = IsAbsolute(path);
  // The loader takes LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR only with a full path, so a bare name must
  // go without it.
  DWORD flags = abs ? (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                    : LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr, flags);
  std::string n = Narrow(path);
  if (h) {
    TRC(16, "Library handle for %s: %p", n.c_str(), static_cast<void *>(h));
  } else {
    DWORD err = GetLastError();
    TRC(16, "Could not open %s shared library %s", "ICU", n.c_str());
    TRC(16, "Error number: %ld", static_cast<long>(err));
  }
  return h;
}

std::string PathText() {
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return "<not set>";
  std::wstring w(n, L'\0');
  GetEnvironmentVariableW(L"PATH", w.data(), n);
  w.resize(wcslen(w.c_str()));
  return Narrow(w);
}

// The library `file` from the first absolute directory of PATH that has it.
HMODULE FindOnPath(const wchar_t *file) {
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return nullptr;
  std::wstring path(n, L'\0');
  GetEnvironmentVariableW(L"PATH", path.data(), n);
  path.resize(wcslen(path.c_str()));
  size_t pos = 0;
  // The last entry has no semicolon and ends at path.size(); pos then becomes size + 1 and stops
  // the loop. For "C:\a;D:\b" (9 characters) pos runs 0, 5, 10.
  while (pos <= path.size()) {
    size_t end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(pos, end - pos);
    pos = end + 1;
    // PATH entries may be quoted; with the quotes left on, IsAbsolute would reject them.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (!IsAbsolute(dir)) continue;  // the current directory and relative ones are never searched
    std::wstring full = JoinPath(dir, file);
    // Looking for the file first avoids a load attempt, and its trace lines, for every directory
    // that lacks it.
    if (full.empty() || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // A file that exists but does not load does not end the search; the next directory gets its
    // turn.
    if (HMODULE h = OpenWide(full)) return h;
  }
  return nullptr;
}

HMODULE SearchCommon() {
  TRC(16, "Program is compiled with ICU version %s", kIcuVersion);
  // icudt40.dll is named in the messages only; this code does not open it.
  TRC(16, "Required ICU library files: %s %s %s", kUcA, kDtA, kInA);
  if (g_level.load() >= 16) Newline();
  TRC(4, "Searching for libicuuc in environment path PATH");
  TRC(16, "PATH is set to %s ", PathText().c_str());
  if (HMODULE h = FindOnPath(kUc)) {
    TRC(4, "Loaded ICU common lib: %s", kUcA);
    return h;
  }
  TRC(1,
      "Could not open the ICU common library.\n   The following files must be in the path described by\n"
      "   the environment variable \"PATH\":\n   %s, %s, %s",
      kUcA, kDtA, kInA);
  TRC(1, "PATH is currently set to %s ", PathText().c_str());
  return nullptr;
}

HMODULE SearchI18n() {
  TRC(4, "Searching for libicui18n in environment path PATH");
  TRC(16, "PATH is set to %s ", PathText().c_str());
  if (HMODULE h = FindOnPath(kIn)) {
    TRC(4, "Loaded ICU i18n lib: %s from environment path", kInA);
    return h;
  }
  TRC(1, "Could not open the ICU i18n library");
  return nullptr;
}

int Bind(HMODULE lib, const Group &g) {
  for (int i = 0; i < g.count; ++i) {
    void *p = nlsui_dlsym(lib, kSymName[g.first + i]);
    if (!p) {
      DWORD err = GetLastError();
      TRC(1, "symbol load \"%s\" failed", kSymName[g.first + i]);
      TRC(1, "Last error number: %ld ", static_cast<long>(err));
      // Pointers bound before the missing name stay in g_sym, so a nonnull entry does not prove
      // that its whole group is there; the flag is raised only after the last name.
      return -1;
    }
    g_sym[g.first + i] = p;
  }
  if (g.flag >= 0) g_flag[g.flag] = true;
  return 0;
}

// ICU cannot be used: the fallbacks answer and the library goes again.
void Fatal() {
  // The variable changes the message only; the fallbacks are installed either way.
  if (getenv("NLSUI_7BIT_FALLBACK")) {
    TRC(1, "Environment variable NLSUI_7BIT_FALLBACK is set.");
  } else {
    TRC(1,
        "The ICU libraries cannot be used: the program continues in an emergency mode\n"
        "   with 7-bit fallback functions (set NLSUI_7BIT_FALLBACK to choose this mode).");
  }
  // The slots leave their loading entries before the library and the symbols go, so character
  // calls are answered from here on.
  InstallFallbacks();
  if (g_uc) nlsui_dlclose(g_uc);
  g_uc = nullptr;
  for (void *&p : g_sym) p = nullptr;
  g_core_bound = false;
}

std::string Version(Sym get) {
  uint8_t v[4] = {};
  char text[32] = {};
  reinterpret_cast<void (*)(uint8_t *)>(g_sym[get])(v);
  // Needs the core group bound, because u_versionToString turns the four version bytes into text.
  reinterpret_cast<void (*)(const uint8_t *, char *)>(g_sym[S_u_versionToString])(v, text);
  text[sizeof text - 1] = 0;
  return text;
}

int CommonStage() {
  if (g_common_done) return g_common_result;
  g_common_done = true;
  // Failure is the preset result, so the early returns below need not store it; only the end of
  // the stage sets 0.
  g_common_result = 1;
  g_uc = SearchCommon();
  if (!g_uc) {
    Fatal();
    return 1;
  }
  // A core name missing leaves the table without ICU's functions: that is
  // a missing ICU too, or the table would point at its loading entries.
  if (Bind(g_uc, kCore) != 0 || Bind(g_uc, kClass) != 0) {
    Fatal();
    return 1;
  }
  g_core_bound = true;
  // The self-test calls ICU itself, before the table offers ICU's
  // functions: another thread's character call must never run in a
  // library that a failing test frees at once.
  if (IcuCase<S_u_toupper>(0x101) == 0x101) {
    TRC(1, "ICU data shared lib does not behave correctly.");
    Fatal();
    return 1;
  }
  InstallIcu();
  // A failure here does not call Fatal: the table keeps ICU's character functions and g_uc stays
  // open, while loadIcuDo returns 1 and clears the flags.
  for (const Group &g : kOptional)
    if (Bind(g_uc, g) != 0) return 1;
  TRC(4, "Compiled with ICU version %s", kIcuVersion);
  TRC(4, "Running with ICU version %s", Version(S_u_getVersion).c_str());
  TRC(4, "ICU uses Unicode version %s", Version(S_u_getUnicodeVersion).c_str());
  g_common_result = 0;
  return 0;
}

int I18nStage() {
  if (g_i18n_done) return g_i18n_result;
  g_i18n_done = true;
  g_i18n_result = 1;
  // Fatal leaves g_uc null, so after a failed common library the second one is not even searched
  // for.
  if (!g_uc) return 1;
  g_in = SearchI18n();
  bool ok = g_in && (g_core_bound || Bind(g_uc, kCore) == 0);
  // Once ok is false no further Bind runs, so a null g_in never reaches it.
  for (const Group &g : kI18n) ok = ok && Bind(g_in, g) == 0;
  if (!ok) {
    TRC(1, "icuin40.dll is closed again");
    if (g_in) nlsui_dlclose(g_in);
    g_in = nullptr;
    return 1;
  }
  g_core_bound = true;
  g_i18n_result = 0;
  return 0;
}

}  // namespace

int NlsuiCtype(NlsuiCtypeSlot slot, unsigned int c) {
  if (slot < 0 || slot >= NLSUI_CTYPE_SLOTS) return 0;
  return g_table[slot].load()(c);
}

int loadIcuDo(void) {
  // The mutex is recursive because the work below calls nlsui_dlsym and nlsui_dlclose, which lock
  // it again on the same thread.
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  ReadLevels();
  if (g_level.load() >= 16) Newline();
  TRC(16, "loadIcuDo() is called");
  if (g_7bit_mode) {
    InstallFallbacks();
    TRC(16, "ICU shared libraries are not loaded");
    return 1;
  }
  int common = CommonStage();
  I18nStage();
  // The return value follows the common stage alone; a failed i18n stage does not change it.
  if (common == 0) return 0;
  TRC(1, "ICU shared libraries are not loaded");
  // Bind may have raised flags before a later step failed, so all of them are taken back.
  for (bool &f : g_flag) f = false;
  return 1;
}

HMODULE nlsui_dlopen(const char *name) {
  if (!name) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  size_t len = strlen(name);
  // The terminator counts too: a name of 259 characters passes, one of 260 is refused.
  if (len + 1 > kMaxPathLn) {
    TRC(1, "Length of libname %s exceeds MAX_PATH_LN %u. nlsui_dlopen failed.", name, kMaxPathLn);
    return nullptr;
  }
  std::wstring w;
  // Each byte becomes one wide character; a UTF-8 name is not decoded.
  for (size_t i = 0; i < len; ++i) w.push_back(static_cast<unsigned char>(name[i]));
  return OpenWide(w);
}

BOOL nlsui_dlclose(HMODULE handle) {
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  // The result is that of FreeLibrary, nonzero on success, the reverse of the POSIX dlclose.
  BOOL ok = FreeLibrary(handle);
  if (!ok) {
    DWORD err = GetLastError();
    TRC(16, "Could not close shared library handle %p", static_cast<void *>(handle));
    TRC(16, "Error number: %ld", static_cast<long>(err));
  }
  return ok;
}

void *nlsui_dlsym(HMODULE handle, const char *name) {
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  // A null handle or name gives null without asking the system.
  void *p = handle && name ? reinterpret_cast<void *>(GetProcAddress(handle, name)) : nullptr;
  if (p) {
    TRC(16, "Function pointer for %s: %p", name, p);
  } else {
    DWORD err = GetLastError();
    TRC(4, "GetProcAddress %s failed with error: %ld", name ? name : "(null)",
        static_cast<long>(err));
  }
  return p;
}

namespace {

// The C library's wide-character answer, after the 7-bit check.
int Class7(unsigned c, const char *fn, int (*test)(wint_t)) {
  // The check comes first but does not stop the call: a character beyond 7 bits is reported and
  // still classified.
  Check7(c, fn);
  return test(static_cast<wint_t>(c)) != 0;
}

}  // namespace

int isalnumU(unsigned int c) { return Class7(c, "isalnumU", iswalnum); }
int isalphaU(unsigned int c) { return Class7(c, "isalphaU", iswalpha); }
int iscntrlU(unsigned int c) { return Class7(c, "iscntrlU", iswcntrl); }
int islowerU(unsigned int c) { return Class7(c, "islowerU", iswlower); }
int isprintU(unsigned int c) { return Class7(c, "isprintU", iswprint); }
int isspaceU(unsigned int c) { return Class7(c, "isspaceU", iswspace); }
int isupperU(unsigned int c) { return Class7(c, "isupperU", iswupper); }
int tolowerU(unsigned int c) {
  Check7(c, "tolowerU");
  // Only A to Z change: 0x41 + 32 = 0x61. Other characters come back as they are.
  return (c >= 0x41 && c <= 0x5A) ? static_cast<int>(c + 32) : static_cast<int>(c);
}
int toupperU(unsigned int c) {
  Check7(c, "toupperU");
  return (c >= 0x61 && c <= 0x7A) ? static_cast<int>(c - 32) : static_cast<int>(c);
}

bool NlsuiIcuAvailable(NlsuiIcuGroup group) {
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  // This does not start the loading, so every group counts as missing until loadIcuDo has run.
  return group >= 0 && group < NLSUI_ICU_G_COUNT && g_flag[group];
}

int NlsuiIcuTraceLevel(void) { return g_level.load(); }

void NlsuiIcuResetForTest(void) {
  std::lock_guard<std::recursive_mutex> lk(g_mtx);
  // The table still holds the old entries until ResetTable at the end, so no other thread may make
  // character calls during a reset. The sink and an open trace file are kept.
  if (g_in) FreeLibrary(g_in);
  if (g_uc) FreeLibrary(g_uc);
  g_in = g_uc = nullptr;
  for (void *&p : g_sym) p = nullptr;
  for (bool &f : g_flag) f = false;
  g_core_bound = g_common_done = g_i18n_done = false;
  g_common_result = g_i18n_result = 0;
  g_level = 1;
  g_init_level_read = g_trace_var_gone = false;
  ResetTable();
}

// The sink gets each line whole, with suffix and line end, and must copy it, as the text is gone
// after the call. While a sink is set, no box or event log entry appears; null brings back the
// normal targets.
void NlsuiIcuSetTraceSinkForTest(void (*sink)(const char *line)) { g_sink.store(sink); }

int NlsuiIcuTableHoldsIcuForTest(void) {
  const NlsuiCtypeFn icu[] = {IcuClass<S_u_isalnum>, IcuClass<S_u_isalpha>, IcuClass<S_u_iscntrl>,
                              IcuClass<S_u_islower>, IcuClass<S_u_isprint>, IcuClass<S_u_isspace>,
                              IcuClass<S_u_isupper>, IcuCase<S_u_tolower>,  IcuCase<S_u_toupper>};
  // One slot holding any of the thunks is enough for 1.
  for (const auto &slot : g_table)
    for (NlsuiCtypeFn f : icu)
      if (slot.load() == f) return 1;
  return 0;
}
