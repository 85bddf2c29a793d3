// The command line handed to the store (zorargv), merged start profiles and
// the small functions around them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

#include "flat/pfint.h"
#include "zoruc.h"

namespace {

// Keys a command line may use, upper case, and the parameters they set.
const struct {
  const ZOR_UC *key;
  const ZOR_UC *param;
} kArgName[] = {
    {cU("ZORSYSTEM"), cU("ZORSYSTEM")},
    {cU("ZORSYSTEMNR"), cU("ZORSYSTEM")},
    {cU("SYSNR"), cU("ZORSYSTEM")},
    {cU("NR"), cU("ZORSYSTEM")},
    {cU("ZORSYSTEMNAME"), cU("ZORSYSTEMNAME")},
    {cU("SYSNAME"), cU("ZORSYSTEMNAME")},
    {cU("NAME"), cU("ZORSYSTEMNAME")},
    {cU("SYSCODEPAGE"), cU("OS_UNICODE")},
    {cU("SYSSEPARATOR"), cU("DIR_SEP")},
    {cU("ZORDBHOST"), cU("ZORDBHOST")},
    {cU("DBHOST"), cU("ZORDBHOST")},
    {cU("ZORHOST"), cU("ZORDBHOST")},
    {cU("HOST"), cU("ZORDBHOST")},
    {cU("ZORMSHOST"), cU("ZORMSHOST")},
    {cU("MSHOST"), cU("ZORMSHOST")},
    {cU("ZORDIAHOST"), cU("ZORDIAHOST")},
    {cU("DIAHOST"), cU("ZORDIAHOST")},
    {cU("ZORPROFILE"), cU("ZORPROFILE")},
    {cU("PROFILE"), cU("ZORPROFILE")},
    {cU("PF"), cU("ZORPROFILE")},
    {cU("ZORTRACE"), cU("rdisp/TRACE")},
    {cU("TRACE"), cU("rdisp/TRACE")},
    {cU("TR"), cU("rdisp/TRACE")},
    {cU("ZORTRACE_COMPS"), cU("rdisp/TRACE_COMPS")},
    {cU("TRACE_COMPS"), cU("rdisp/TRACE_COMPS")},
    {cU("TR_COMPS"), cU("rdisp/TRACE_COMPS")},
    {cU("ZOREXETYPE"), cU("EXETYPE")},
    {cU("EXETYPE"), cU("EXETYPE")},
    {cU("EXE"), cU("EXETYPE")},
    {cU("WORKPROCESSES"), cU("rdisp/wp_no_dia")},
    {cU("WP"), cU("rdisp/wp_no_dia")},
    {cU("WPDIA"), cU("rdisp/wp_no_dia")},
    {cU("WPBTC"), cU("rdisp/wp_no_btc")},
    {cU("WPVB"), cU("rdisp/wp_no_vb")},
    {cU("WPVB2"), cU("rdisp/wp_no_vb2")},
    {cU("WPENQ"), cU("rdisp/wp_no_enq")},
    {cU("WPSPO"), cU("rdisp/wp_no_spo")},
    {cU("WPRESTRICTED"), cU("rdisp/wp_no_restricted")},
    {cU("INSTANCE"), cU("INSTANCE_NAME")},
    {cU("ICE"), cU("INSTANCE_NAME")},
    {cU("WP_ID"), cU("WP_ID")},
    {cU("RDISP/BUFREFMODE"), cU("rdisp/bufrefmode")},
    {cU("BUFREFMODE"), cU("rdisp/bufrefmode")},
    {cU("BUF"), cU("rdisp/bufrefmode")},
    {cU("J2EE_INSTANCE_ID"), cU("j2ee/instance_id")},
    {cU("J2EE_MSHOST"), cU("j2ee/ms/host")},
    {cU("J2EE_MSPORT"), cU("j2ee/ms/port")},
    {cU("J2EE_ENQHOST"), cU("j2ee/enq/host")},
    {cU("J2EE_ENQPORT"), cU("j2ee/enq/port")},
};
// An alias row added or dropped stops the build until the number here is changed with it.
static_assert(sizeof kArgName / sizeof kArgName[0] == 49);

// The copies come from malloc because the remaining arguments are released with std::free. Null
// when memory is short.
char *dup_c(const char *s) {
  size_t n = std::strlen(s);
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// Only the presence of the two environment variables counts, not their values. A set ZORPARAM700
// switches the 700 defaults off.
void apply_700(PfGlobal &g) {
  g.env700 = getenvUc(cU("ZORPARAM700")) != nullptr;
  g.envmsid = getenvUc(cU("ZORPARAMMSID")) != nullptr;
  g.apply700 = !g.env700;
}

// Called under the lock, right after zorargv has appended its copy of the argument, so the last
// remaining argument is this one. It is removed first: an argument refused below by a limit is
// reported and does not return to the remaining ones.
void take_arg(PfGlobal &g, const PfStr &arg, const PfStr &value, const ZOR_UC *param) {
  const ZOR_UC *pre = PfIPrefix();
  // 1. it leaves the remaining arguments (it is the last one appended)
  std::free(g.argv_rem.back());
  g.argv_rem.pop_back();
  --g.argc_rem;
  // 2. the "ZORARGV" text
  bool quote = arg.find(cU(' ')) != PfStr::npos;
  size_t len = strlenUc(g.argv_buf);
  // Two quotes when the argument holds a blank, and one blank behind it: PF=/a b has 7 characters
  // and takes 10. The fill limit of 4088 leaves room for the NUL in the 4096-character buffer.
  size_t add = arg.size() + (quote ? 2 : 0) + 1;
  if (len + add > PF_ARGV_FILL_MAX) {
    PfIMsg(cU("%szorparam: too much commandline arguments.\n"), pre);
    return;
  }
  snprintfUc(g.argv_buf + len, std::size(g.argv_buf) - len, quote ? cU("\"%s\" ") : cU("%s "),
             arg.c_str());
  // 3. "ZORARGC"
  int taken = 0;
  // The count is kept only as text, so it is read back, raised by one and written again. The bound
  // on the running number stops the multiplication long before an int could overflow.
  for (const ZOR_UC *d = g.argc_buf; isdigitUc(*d) && taken < 100000; ++d)
    taken = taken * 10 + (*d - '0');
  snprintfUc(g.argc_buf, std::size(g.argc_buf), cU("%d"), taken + 1);
  // 4. the value under the parameter's name
  if (g.argpar.size() >= PF_ARGPAR_MAX) {
    PfIMsg(cU("%szorparam: too many commandline arguments\n"), pre);
    return;
  }
  PfStr v = value;
  // 5. a relative profile path becomes absolute (on Windows a path with a
  // drive or a leading separator is absolute already)
  bool absolute = !v.empty() && v[0] == '/';
#ifdef _WIN32
  absolute = absolute || (!v.empty() && v[0] == '\\') ||
             (v.size() >= 2 && v[1] == ':' &&
              ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')));
#endif
  // With the working directory /usr/x the value P1 becomes /usr/x/P1. If the directory is unknown
  // or the joined path would pass 399 characters, the value stays relative.
  if (!strcmpUc(param, cU("ZORPROFILE")) && !v.empty() && !absolute) {
    PfStr cwd;
    if (PfPGetCwd(cwd) && cwd.size() + 1 + v.size() <= 399) v = cwd + cU("/") + v;
  }
  // A repeated key adds another entry; the earlier one is not replaced.
  g.argpar.push_back({param, v});
  // 6. the system number and name are protected against later sources
  if (!strcmpUc(param, cU("ZORSYSTEM"))) {
    // A single character gets a leading zero: 7 gives 07. Of a longer value only the first two
    // characters count. A later number on the command line replaces an earlier one, whereas the
    // system name below keeps its first value.
    g.h_system[0] = v.size() >= 2 ? v[0] : '0';
    g.h_system[1] = v.size() >= 2 ? v[1] : (v.empty() ? '0' : v[0]);
    // From here on PfIReadInstanceProfile ignores a ZORSYSTEM entry in the profile.
    g.h_system_protected = true;
  } else if (!strcmpUc(param, cU("ZORSYSTEMNAME")) && !g.sysname_protected) {
    snprintfUc(g.sysname, std::size(g.sysname), cU("%s"), v.c_str());
    g.sysname_protected = true;
  }
}

}  // namespace

// The key ends at a blank, tab or equals sign, but the value only at a tab or equals sign, so
// PF=/a b yields the value /a b, and X=a=b yields a. On false the outputs may already be partly
// filled.
bool PfISplitArg(const PfStr &arg, PfStr &key, PfStr &value) {
  size_t ks = arg.find_first_not_of(cU(" \t="));
  if (ks == PfStr::npos) return false;
  size_t ke = arg.find_first_of(cU(" \t="), ks);
  key = arg.substr(ks, ke == PfStr::npos ? PfStr::npos : ke - ks);
  if (ke == PfStr::npos) return false;
  size_t vs = arg.find_first_not_of(cU("\t="), ke + 1);
  if (vs == PfStr::npos) return false;
  size_t ve = arg.find_first_of(cU("\t="), vs);
  value = arg.substr(vs, ve == PfStr::npos ? PfStr::npos : ve - vs);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return !key.empty() && !value.empty();
}

// The comparison is exact, so the caller must have put the key in upper case. The result points to
// a literal and needs no release.
const ZOR_UC *PfIArgAlias(const PfStr &key) {
  for (const auto &a : kArgName)
    if (key == a.key) return a.param;
  return nullptr;
}

// The texts still hold references to other parameters, which substitution has to resolve later.
const ZOR_UC *PfI700Default(const ZOR_UC *name) {
  if (!name) return nullptr;
  if (!strcmpUc(name, cU("DIR_EXECUTABLE"))) return cU("$(DIR_EXE_ROOT)$(DIR_SEP)$(EXETYPE)");
  if (!strcmpUc(name, cU("DIR_GEN"))) return cU("$(DIR_GEN_ROOT)$(DIR_SEP)dbg");
  return nullptr;
}

void zorargv(int argc, char **argv) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  // Set before anything can fail, so even a call that gives up for lack of memory counts as made.
  g.zorargv_called = true;
  PfStr host;
  if (PfPGetHostName(host)) {
    snprintfUc(g.localhostfull, std::size(g.localhostfull), cU("%s"), host.c_str());
    // Host a.b.c gives the short name a; a name without a dot is taken whole, since find then
    // returns npos.
    PfStr shortname = host.substr(0, host.find(cU('.')));
    snprintfUc(g.localhost, std::size(g.localhost), cU("%s"), shortname.c_str());
  } else {
    g.localhost[0] = g.localhostfull[0] = '\0';
    PfIPerror(cU("zorparam: gethostname() failed"));
  }
  apply_700(g);

  // A second call releases the copies of the first, so an array obtained from zorargrem must not
  // be used after it.
  for (char *a : g.argv_rem) std::free(a);
  g.argv_rem.clear();
  const char *prog = (argc > 0 && argv && argv[0]) ? argv[0] : "";
  try {
    // Room for the program name, every argument and the closing null, even when argc is 0. The
    // appends below therefore never reallocate and cannot throw.
    g.argv_rem.reserve(static_cast<size_t>(argc > 0 ? argc : 0) + 2);
  } catch (const std::bad_alloc &) {
    PfIPerror(cU("zorparam: malloc for cmdline-parameters"));
    return;
  }
  g.argv_rem.push_back(dup_c(prog));
  g.argc_rem = 1;
  // Set before the loop, whose messages already carry this prefix.
  g.program_filename = PfIFromBytes(std::string_view(prog).substr(0, 252)) + cU("=>");

  for (int i = 1; i < argc && argv; ++i) {
    const char *arg = argv[i];
    if (!arg) continue;
    char *copy = dup_c(arg);
    if (!copy) continue;
    // Every copied argument is appended first and take_arg removes it again if its key is known.
    // Empty, overlong and unrecognised arguments thus stay without further work.
    g.argv_rem.push_back(copy);
    ++g.argc_rem;
    if (arg[0] == '\0') continue;
    if (std::strlen(arg) > PF_ARG_MAX) {
      PfIMsg(cU("%szorparam: commandline argument too large\n"), PfIPrefix());
      continue;
    }
    PfStr text = PfIFromBytes(arg), key, value;
    if (!PfISplitArg(text, key, value)) continue;
    // Only the key changes case; the value and the text recorded in "ZORARGV" keep their spelling.
    for (auto &c : key) c = toupperUc(c);
    const ZOR_UC *param = PfIArgAlias(key);
    if (param) take_arg(g, text, value, param);
  }
  g.argv_rem.push_back(nullptr);  // argv style: the array ends with null
}

char **zorargrem(int *argc, char ***argv) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  char **rem = g.argv_rem.empty() ? nullptr : g.argv_rem.data();
  // The closing null is not counted. The array and its texts remain the store's.
  if (argc) *argc = rem ? g.argc_rem : 0;
  if (argv) *argv = rem;
  return rem;
}

void zorgetarg(void) {}

void zorparam_readfile(const ZOR_UC *path) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PfStr p = path ? path : cU("");
  for (const PfArgPar &a : g.argpar)
    if (a.name == cU("ZORPROFILE") && !a.value.empty()) p = a.value;
  g.other_filename = p;
  // Marks the store as empty, so PfIEnsureBuilt builds a new one with the file name just set.
  g.empty_buffer = true;
  PfIEnsureBuilt();
}

void AddDefPair(const ZOR_UC *name, const ZOR_UC *value) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PfIEnsureBuilt();
  // The store is built first so that names from the table and the profiles are known here;
  // PfIAddDefPair itself does not look for an existing record.
  if (!g.store || !name || g.store->find(name)) return;
  PfIAddDefPair(*g.store, name, value);
}

int ComposeDsSpec(const ZOR_UC *dir, const ZOR_UC *file, const ZOR_UC *target, ZOR_UC *out,
                  int size) {
  if (!dir || !file || !out || size <= 0) return -1;
  PfStr t;
  if (target) {
    // The known targets have at most 10 characters, so cutting at 19 cannot turn a longer name
    // into one of them.
    t.assign(target, strnlenUc(target, 19));
  } else {
    PfGlobal &g = PfIG();
    std::lock_guard<std::recursive_mutex> lk(g.mtx);
    PROFILE_PARAM *r = PfIFind(cU("GetDsCtrl"));  // not a counted lookup
    t = (r && r->effective[0]) ? r->effective : cU("ZORonUNIX");
  }
  // An unknown target returns before anything is written to the output.
  const ZOR_UC *sep;
  if (t == cU("ZORonUNIX") || t == cU("ZORonOS400"))
    sep = cU("/");
  else if (t == cU("ZORonNT") || t == cU("ZORonOS2x"))
    sep = cU("\\");
  else
    return -1;
  PfStr r;
  // The separator is added only between two non-empty parts; with one part empty the other stands
  // alone, and two empty parts give an empty text and success.
  if (*dir && *file)
    r = PfStr(dir) + sep + file;
  else
    r = *dir ? dir : file;
  // A joined path beyond 800 characters is cut there, and the cut is a
  // failure as any other: the caller must not open a shortened path.
  bool fits = r.size() <= 800;
  if (!fits) r.resize(800);
  size_t cap = static_cast<size_t>(size) - 1;
  fits = fits && r.size() <= cap;
  // With size 5 the path /a/bcd is written as /a/b plus the NUL, and the result is -1.
  size_t n = r.size() < cap ? r.size() : cap;
  memcpyUc(out, r.data(), n);
  out[n] = '\0';
  return fits ? 0 : -1;
}

void zorargv_mergeprofiles(int argc, char **argv) {
  // Only a start profile ("pf=<dir>/START_<rest>") is merged with the
  // instance profile beside it ("<any three>_<rest>").
  PfStr merged;
  // Unlike the aliases, this test wants lower-case "pf=" and looks at the first argument only.
  if (argc > 1 && argv && argv[1] && !std::strncmp(argv[1], "pf=", 3)) {
    PfStr start = PfIFromBytes(argv[1] + 3);
    size_t slash = start.rfind(cU('/'));
    // A file directly under the root keeps "/" as its directory; a bare file name means the
    // current one.
    PfStr dir = slash == PfStr::npos ? cU(".") : start.substr(0, slash == 0 ? 1 : slash);
    PfStr base = slash == PfStr::npos ? start : start.substr(slash + 1);
    PfStr inst;
    std::string a, b;
    // The tail keeps its underscore: START_X1 looks for a name such as ABC_X1.
    if (base.compare(0, 6, cU("START_")) == 0 && PfPFindSibling(dir, base.substr(5), inst) &&
        PfPReadFile(inst, a) && PfPReadFile(start, b)) {
      // The merged file is created exclusively under a random name: a name
      // made of pid, time and a counter could be taken over by another user.
      PfStr path;
      // The line break keeps an unfinished last line of the instance profile apart from the start
      // profile. For ordinary names given in both, the start profile's value wins because it is
      // read later.
      if (PfPWriteTempFile(a + "\n" + b, path)) merged = path;
    }
  }
  if (!merged.empty()) {
    PfGlobal &g = PfIG();
    {
      std::lock_guard<std::recursive_mutex> lk(g.mtx);
      // Must be set before the lookup below builds the store: the profile reader prefers this name
      // to the command line's ZORPROFILE.
      g.other_filename = merged;
    }
    zorargv(argc, argv);
    // This lookup is made for its side effect, building the store; the temporary file has to exist
    // until then.
    zorgparam(cU("ZORSYSTEM"));
    PfPRemoveFile(merged);
    std::lock_guard<std::recursive_mutex> lk(g.mtx);
    // Cleared so that no later build looks for the removed file.
    g.other_filename.clear();
    return;
  }
  zorargv(argc, argv);
  zorgparam(cU("ZORSYSTEM"));
}
