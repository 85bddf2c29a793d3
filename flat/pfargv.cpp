// The command line handed to the store (zorargv), merged start profiles and
// the small functions around them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "flat/pfint.h"

namespace {

// Keys a command line may use, upper case, and the parameters they set.
const struct {
  const char *key;
  const char *param;
} kArgName[] = {
    {"ZORSYSTEM", "ZORSYSTEM"},
    {"ZORSYSTEMNR", "ZORSYSTEM"},
    {"SYSNR", "ZORSYSTEM"},
    {"NR", "ZORSYSTEM"},
    {"ZORSYSTEMNAME", "ZORSYSTEMNAME"},
    {"SYSNAME", "ZORSYSTEMNAME"},
    {"NAME", "ZORSYSTEMNAME"},
    {"SYSCODEPAGE", "OS_UNICODE"},
    {"SYSSEPARATOR", "DIR_SEP"},
    {"ZORDBHOST", "ZORDBHOST"},
    {"DBHOST", "ZORDBHOST"},
    {"ZORHOST", "ZORDBHOST"},
    {"HOST", "ZORDBHOST"},
    {"ZORMSHOST", "ZORMSHOST"},
    {"MSHOST", "ZORMSHOST"},
    {"ZORDIAHOST", "ZORDIAHOST"},
    {"DIAHOST", "ZORDIAHOST"},
    {"ZORPROFILE", "ZORPROFILE"},
    {"PROFILE", "ZORPROFILE"},
    {"PF", "ZORPROFILE"},
    {"ZORTRACE", "rdisp/TRACE"},
    {"TRACE", "rdisp/TRACE"},
    {"TR", "rdisp/TRACE"},
    {"ZORTRACE_COMPS", "rdisp/TRACE_COMPS"},
    {"TRACE_COMPS", "rdisp/TRACE_COMPS"},
    {"TR_COMPS", "rdisp/TRACE_COMPS"},
    {"ZOREXETYPE", "EXETYPE"},
    {"EXETYPE", "EXETYPE"},
    {"EXE", "EXETYPE"},
    {"WORKPROCESSES", "rdisp/wp_no_dia"},
    {"WP", "rdisp/wp_no_dia"},
    {"WPDIA", "rdisp/wp_no_dia"},
    {"WPBTC", "rdisp/wp_no_btc"},
    {"WPVB", "rdisp/wp_no_vb"},
    {"WPVB2", "rdisp/wp_no_vb2"},
    {"WPENQ", "rdisp/wp_no_enq"},
    {"WPSPO", "rdisp/wp_no_spo"},
    {"WPRESTRICTED", "rdisp/wp_no_restricted"},
    {"INSTANCE", "INSTANCE_NAME"},
    {"ICE", "INSTANCE_NAME"},
    {"WP_ID", "WP_ID"},
    {"RDISP/BUFREFMODE", "rdisp/bufrefmode"},
    {"BUFREFMODE", "rdisp/bufrefmode"},
    {"BUF", "rdisp/bufrefmode"},
    {"J2EE_INSTANCE_ID", "j2ee/instance_id"},
    {"J2EE_MSHOST", "j2ee/ms/host"},
    {"J2EE_MSPORT", "j2ee/ms/port"},
    {"J2EE_ENQHOST", "j2ee/enq/host"},
    {"J2EE_ENQPORT", "j2ee/enq/port"},
};
static_assert(sizeof kArgName / sizeof kArgName[0] == 49);

char *dup_c(const char *s) {
  size_t n = std::strlen(s);
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

void apply_700(PfGlobal &g) {
  g.env700 = std::getenv("ZORPARAM700") != nullptr;
  g.envmsid = std::getenv("ZORPARAMMSID") != nullptr;
  g.apply700 = !g.env700;
}

void take_arg(PfGlobal &g, const char *arg, const std::string &value, const char *param) {
  const char *pre = PfIPrefix();
  // 1. it leaves the remaining arguments (it is the last one appended)
  std::free(g.argv_rem.back());
  g.argv_rem.pop_back();
  --g.argc_rem;
  // 2. the "ZORARGV" text
  bool quote = std::strchr(arg, ' ') != nullptr;
  size_t len = std::strlen(g.argv_buf);
  size_t add = std::strlen(arg) + (quote ? 2 : 0) + 1;
  if (len + add > PF_ARGV_FILL_MAX) {
    PfIMsg("%szorparam: too much commandline arguments.\n", pre);
    return;
  }
  std::snprintf(g.argv_buf + len, sizeof g.argv_buf - len, quote ? "\"%s\" " : "%s ", arg);
  // 3. "ZORARGC"
  std::snprintf(g.argc_buf, sizeof g.argc_buf, "%d", std::atoi(g.argc_buf) + 1);
  // 4. the value under the parameter's name
  if (g.argpar.size() >= PF_ARGPAR_MAX) {
    PfIMsg("%szorparam: too many commandline arguments\n", pre);
    return;
  }
  std::string v = value;
  // 5. a relative profile path becomes absolute
  if (!std::strcmp(param, "ZORPROFILE") && !v.empty() && v[0] != '/') {
    std::string cwd;
    if (PfPGetCwd(cwd) && cwd.size() + 1 + v.size() <= 399) v = cwd + "/" + v;
  }
  g.argpar.push_back({param, v});
  // 6. the system number and name are protected against later sources
  if (!std::strcmp(param, "ZORSYSTEM")) {
    g.h_system[0] = v.size() >= 2 ? v[0] : '0';
    g.h_system[1] = v.size() >= 2 ? v[1] : (v.empty() ? '0' : v[0]);
    g.h_system_protected = true;
  } else if (!std::strcmp(param, "ZORSYSTEMNAME") && !g.sysname_protected) {
    std::snprintf(g.sysname, sizeof g.sysname, "%s", v.c_str());
    g.sysname_protected = true;
  }
}

}  // namespace

bool PfISplitArg(const std::string &arg, std::string &key, std::string &value) {
  size_t ks = arg.find_first_not_of(" \t=");
  if (ks == std::string::npos) return false;
  size_t ke = arg.find_first_of(" \t=", ks);
  key = arg.substr(ks, ke == std::string::npos ? std::string::npos : ke - ks);
  if (ke == std::string::npos) return false;
  size_t vs = arg.find_first_not_of("\t=", ke + 1);
  if (vs == std::string::npos) return false;
  size_t ve = arg.find_first_of("\t=", vs);
  value = arg.substr(vs, ve == std::string::npos ? std::string::npos : ve - vs);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return !key.empty() && !value.empty();
}

const char *PfIArgAlias(const std::string &key) {
  for (const auto &a : kArgName)
    if (key == a.key) return a.param;
  return nullptr;
}

const char *PfI700Default(const char *name) {
  if (!name) return nullptr;
  if (!std::strcmp(name, "DIR_EXECUTABLE")) return "$(DIR_EXE_ROOT)$(DIR_SEP)$(EXETYPE)";
  if (!std::strcmp(name, "DIR_GEN")) return "$(DIR_GEN_ROOT)$(DIR_SEP)dbg";
  return nullptr;
}

void zorargv(int argc, char **argv) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.zorargv_called = true;
  std::string host;
  if (PfPGetHostName(host)) {
    std::snprintf(g.localhostfull, sizeof g.localhostfull, "%s", host.c_str());
    std::snprintf(g.localhost, sizeof g.localhost, "%.*s", static_cast<int>(host.find('.') == std::string::npos
                                                                              ? host.size()
                                                                              : host.find('.')),
                  host.c_str());
  } else {
    g.localhost[0] = g.localhostfull[0] = '\0';
    PfIPerror("zorparam: gethostname() failed");
  }
  apply_700(g);

  for (char *a : g.argv_rem) std::free(a);
  g.argv_rem.clear();
  const char *prog = (argc > 0 && argv && argv[0]) ? argv[0] : "";
  try {
    g.argv_rem.reserve(static_cast<size_t>(argc > 0 ? argc : 0) + 2);
  } catch (const std::bad_alloc &) {
    PfIPerror("zorparam: malloc for cmdline-parameters");
    return;
  }
  g.argv_rem.push_back(dup_c(prog));
  g.argc_rem = 1;
  g.program_filename = std::string(prog).substr(0, 252) + "=>";

  for (int i = 1; i < argc && argv; ++i) {
    const char *arg = argv[i];
    if (!arg) continue;
    char *copy = dup_c(arg);
    if (!copy) continue;
    g.argv_rem.push_back(copy);
    ++g.argc_rem;
    if (arg[0] == '\0') continue;
    if (std::strlen(arg) > PF_ARG_MAX) {
      PfIMsg("%szorparam: commandline argument too large\n", PfIPrefix());
      continue;
    }
    std::string key, value;
    if (!PfISplitArg(arg, key, value)) continue;
    for (auto &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char *param = PfIArgAlias(key);
    if (param) take_arg(g, arg, value, param);
  }
  g.argv_rem.push_back(nullptr);  // argv style: the array ends with null
}

char **zorargrem(int *argc, char ***argv) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  char **rem = g.argv_rem.empty() ? nullptr : g.argv_rem.data();
  if (argc) *argc = rem ? g.argc_rem : 0;
  if (argv) *argv = rem;
  return rem;
}

void zorgetarg(void) {}

void zorparam_readfile(const ZOR_UC *path) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  std::string p = path ? path : "";
  for (const PfArgPar &a : g.argpar)
    if (a.name == "ZORPROFILE" && !a.value.empty()) p = a.value;
  g.other_filename = p;
  g.empty_buffer = true;
  PfIEnsureBuilt();
}

void AddDefPair(const ZOR_UC *name, const ZOR_UC *value) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PfIEnsureBuilt();
  if (!g.store || !name || g.store->find(name)) return;
  PfIAddDefPair(*g.store, name, value);
}

int ComposeDsSpec(const ZOR_UC *dir, const ZOR_UC *file, const ZOR_UC *target, ZOR_UC *out, int size) {
  if (!dir || !file || !out || size <= 0) return -1;
  std::string t;
  if (target) {
    t.assign(target, strnlen(target, 19));
  } else {
    PfGlobal &g = PfIG();
    std::lock_guard<std::recursive_mutex> lk(g.mtx);
    PROFILE_PARAM *r = PfIFind("GetDsCtrl");  // not a counted lookup
    t = (r && r->effective[0]) ? r->effective : "ZORonUNIX";
  }
  const char *sep;
  if (t == "ZORonUNIX" || t == "ZORonOS400")
    sep = "/";
  else if (t == "ZORonNT" || t == "ZORonOS2x")
    sep = "\\";
  else
    return -1;
  std::string r;
  if (*dir && *file)
    r = std::string(dir) + sep + file;
  else
    r = *dir ? dir : file;
  if (r.size() > 800) r.resize(800);
  size_t cap = static_cast<size_t>(size) - 1;
  bool fits = r.size() <= cap;
  size_t n = fits ? r.size() : cap;
  std::memcpy(out, r.data(), n);
  out[n] = '\0';
  return fits ? 0 : -1;
}

void zorargv_mergeprofiles(int argc, char **argv) {
  // Only a start profile ("pf=<dir>/START_<rest>") is merged with the
  // instance profile beside it ("<any three>_<rest>").
  std::string merged;
  if (argc > 1 && argv && argv[1] && !std::strncmp(argv[1], "pf=", 3)) {
    std::string start = argv[1] + 3;
    size_t slash = start.rfind('/');
    std::string dir = slash == std::string::npos ? "." : start.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? start : start.substr(slash + 1);
    std::string inst, a, b;
    if (base.compare(0, 6, "START_") == 0 && PfPFindSibling(dir, base.substr(5), inst) &&
        PfPReadFile(inst, a) && PfPReadFile(start, b)) {
      // The merged file is created exclusively under a random name: a name
      // made of pid, time and a counter could be taken over by another user.
      std::string path;
      if (PfPWriteTempFile(a + "\n" + b, path)) merged = path;
    }
  }
  if (!merged.empty()) {
    PfGlobal &g = PfIG();
    {
      std::lock_guard<std::recursive_mutex> lk(g.mtx);
      g.other_filename = merged;
    }
    zorargv(argc, argv);
    zorgparam("ZORSYSTEM");
    PfPRemoveFile(merged);
    std::lock_guard<std::recursive_mutex> lk(g.mtx);
    g.other_filename.clear();
    return;
  }
  zorargv(argc, argv);
  zorgparam("ZORSYSTEM");
}
