// Internals of the profile-parameter store, shared by its files, its tests
// and its fuzz targets. Nothing outside flat/pf*.cpp includes this header.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flat/pf.h"

// ---------------------------------------------------------------- tables

// One row of the built-in table; both texts are string literals.
struct PfDefaultRow {
  const char *name;
  const char *value;
};
// ZORPARAM_BUILTIN_COUNT rows and a row of two nulls (pfdefaults.cpp,
// generated from pfdefaults.tsv).
extern const PfDefaultRow default_defaults[];

// One row of the directory table: a parameter whose value "(Default)" is
// composed from the values of `dir` and `file`.
struct PfDsRow {
  const char *name;
  const char *dir;
  const char *file;
};
#define PF_DSTABLE_ROWS 105
extern const PfDsRow DsTable[PF_DSTABLE_ROWS];
// The row of `name`, or null (binary search over a copy sorted on first use).
const PfDsRow *PfIDsFind(const char *name);

// --------------------------------------------------------------- limits

enum : size_t {
  PF_POOL_CHUNK = 8192,       // longest text the store keeps (without NUL)
  PF_ENTRY_MAX = 4096,        // longest instance-profile entry
  PF_DEFPFL_LINE_MAX = 4094,  // longest DEFAULT.PFL line
  PF_ARGV_BUF = 4096,         // "ZORARGV" buffer
  PF_ARGV_FILL_MAX = 4088,    // the "ZORARGV" text never passes this
  PF_ARG_MAX = 1997,          // longer command-line arguments are not read
  PF_ARGPAR_MAX = 20,         // recognised command-line parameters
  PF_PREFIX_MAX = 4095,       // prefix kept by a walk
};
constexpr int PF_MAX_DEPTH = 50;  // substitution depth

// ------------------------------------------------------------- messages

// True while the start-up warnings are on (zorpardem clears it).
bool PfIMessagesEnabled();
// One message on stderr (printf format); callers add the program prefix.
void PfIMsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Drops every message (fuzz targets only).
void PfISetQuiet(bool quiet);
// "<text>: <strerror(errno)>" on stderr, as perror would write it.
void PfIPerror(const std::string &text);
// True for a parameter whose value is a secret (a password): its value is
// never written into a message; "***" stands in its place.
bool PfIIsSecretName(const char *name);
// The value as a message may show it.
const char *PfIShown(const char *name, const char *value);

// --------------------------------------------------------------- levels

enum PfLevel {
  PF_L_BUILTIN = 11,
  PF_L_PROGDEF = 12,
  PF_L_BUILTIN_SUBST = 13,
  PF_L_DEFPROF = 21,
  PF_L_DEFPROF_SUBST = 23,
  PF_L_DEFPROF_FINAL = 24,
  PF_L_INSTANCE = 31,
  PF_L_CMDLINE = 32,
  PF_L_CMDLINE_SUBST = 33,
  PF_L_FINAL = 34,
};

// Writes `text` into the member of `level` after passing it on to every
// member that derives from it and still inherits (holds the same pointer).
void PfIStoreValue(PROFILE_PARAM *rec, ZOR_UC *text, int level);

// ----------------------------------------------------------- text pool

// Texts of the store: chunks of PF_POOL_CHUNK + 1 characters that are never
// freed. A text longer than PF_POOL_CHUNK gets message 10 and null.
class PfPool {
 public:
  PfPool() = default;
  PfPool(const PfPool &) = delete;
  PfPool &operator=(const PfPool &) = delete;
  ~PfPool();  // only a test reset destroys a store
  // Room for len characters and a NUL, or null.
  char *reserve(size_t len);
  // A copy of s in the pool, or null.
  char *dup(std::string_view s);
  long allocated() const { return allocated_; }

 private:
  std::vector<char *> chunks_;  // owned, never freed (texts live forever)
  size_t used_ = 0;             // characters used of the last chunk
  long allocated_ = 0;
};

// ------------------------------------------------------------ the store

// One built store: records sorted by name and the pool of their texts.
// A rebuild (zorparam_readfile) makes a new one; the old one is kept so that
// pointers handed out earlier stay valid.
struct PfStore {
  std::vector<PROFILE_PARAM> recs;
  PfPool pool;
  bool valid = false;               // false: allocation failed, lookups give null
  bool zorsystem_copied = false;    // tier-2 private copy of ZORSYSTEM made
  long steps = 0;                   // substitution work done (budget)
  std::vector<const PROFILE_PARAM *> busy;  // records being resolved (cycle guard)
  PROFILE_PARAM *find(const char *name);
  PROFILE_PARAM *insert(const char *name);  // new record, kept sorted; null on failure
};

// Command-line parameter taken by zorargv.
struct PfArgPar {
  std::string name;   // parameter name (from the alias table)
  std::string value;  // value as given (a relative profile path made absolute)
};

// Process-wide state of the store. Everything is guarded by `mtx` (recursive,
// so that a replaced search hook may look up parameters itself).
struct PfGlobal {
  std::recursive_mutex mtx;
  bool empty_buffer = true;
  int builds = 0;                  // stores built so far
  PfStore *store = nullptr;
  std::vector<PfStore *> retired;  // earlier stores; their texts stay valid
  const PfDefaultRow *table = default_defaults;

  bool zorargv_called = false;
  bool apply700 = false;           // DIR_EXECUTABLE/DIR_GEN take the 700 defaults
  bool env700 = false, envmsid = false;
  char h_system[2] = {'?', '?'};
  bool h_system_protected = false;
  bool sysname_protected = false;
  std::string program_filename;    // prefix of every message
  std::string other_filename;      // profile read in place of the command line's
  std::vector<PfArgPar> argpar;
  std::vector<char *> argv_rem;    // remaining arguments, null-terminated
  int argc_rem = 0;

  std::vector<std::pair<std::string, std::string>> progdefs;
  bool progdefs_set = false;
  int progdefs_ov = 0;

  // Live buffers behind rows whose values the store rewrites.
  char n_default[16] = "00000";
  char n_pf_file[16] = "00000";
  char calls[16] = "00000";
  char last_name[500] = "";
  char mallocs[32] = "0";
  char profile_in_effect[400] = "";
  char zorprofile_default[400] = "";
  char sysname[200] = "";
  char localhost[256] = "";
  char localhostfull[256] = "";
  char argc_buf[16] = "0";
  char argv_buf[PF_ARGV_BUF] = "";
  int cnt_default = 0, cnt_pf_file = 0, cnt_calls = 0;

  ZORPARAM_BSEARCH_FN bsearch_hook = nullptr;
  ZORPARAM_GET_CNT_FN cnt_hook = nullptr;
  ZORPARAM_GET_TUPEL_FN tupel_hook = nullptr;
  PROFILE_PARAM *shared_defaults = nullptr;

  // walk
  std::string walk_prefix;
  int walk_pos = 0;
};

PfGlobal &PfIG();
// The shared "(Default)" text and the default of parameters not in the table.
const char *PfIDatasetText();
const char *PfIMissingText();
// Builds the store when it is empty; the caller holds the lock.
void PfIEnsureBuilt();
// The store's record of `name` (after building), honouring the search hook.
PROFILE_PARAM *PfIFind(const char *name);
// The message prefix.
const char *PfIPrefix();

// Test seam: forget all state (and free every store built so far: pointers
// handed out before become invalid) and build the next store from `table`
// (null: the built-in table). Not for production.
void PfIResetForTest(const PfDefaultRow *table);

// ---------------------------------------------------------- substitution

// Substitutes one tier in every record: 1 = builtin_subst without "(Default)",
// 2 = defprof_subst/defprof_final, 3 = cmdline_subst/cmdline_final/effective.
void PfISubstTier(PfStore &st, int tier);
// Resolves one record at a tier ("$$", "$(" and "(Default)").
void PfIResolve(PfStore &st, PROFILE_PARAM *rec, int tier, int depth);

// -------------------------------------------------------- profile files

// One entry of a profile, reported by the parsers.
using PfEntryFn = std::function<void(const std::string &name, const std::string &value)>;
// Parses instance-profile text (messages name `path`); returns the count of
// entries and skipped lines.
int PfIParseInstanceProfile(std::string_view data, const char *path, const PfEntryFn &entry);
// Parses DEFAULT.PFL text; returns the count of entries.
int PfIParseDefaultPfl(std::string_view data, const PfEntryFn &entry);
// Build steps 8 and 10: read the instance profile and DEFAULT.PFL.
void PfIReadInstanceProfile(PfStore &st);
void PfIReadDefaultPfl(PfStore &st);
// Adds a parameter unknown to `st` as a default-profile entry.
void PfIAddDefPair(PfStore &st, const char *name, const char *value);

// ------------------------------------------------------- command line

// Splits one argument into key and value as zorargv does; false when either
// is missing.
bool PfISplitArg(const std::string &arg, std::string &key, std::string &value);
// The parameter an upper-case key stands for, or null.
const char *PfIArgAlias(const std::string &key);
// The 700 defaults of DIR_EXECUTABLE and DIR_GEN, or null for other names.
const char *PfI700Default(const char *name);

// ------------------------------------------------------------ platform

bool PfPGetHostName(std::string &name);
bool PfPGetCwd(std::string &dir);
// Whole file into `data`; false when it cannot be opened (errno kept).
bool PfPReadFile(const std::string &path, std::string &data);
// The first regular file in `dir` (name order) whose name from its fourth
// character on equals `tail`.
bool PfPFindSibling(const std::string &dir, const std::string &tail, std::string &found);
// Creates a new file exclusively under /tmp, writes `data` and closes it;
// the name goes to `path`. False on failure (nothing left behind).
bool PfPWriteTempFile(const std::string &data, std::string &path);
void PfPRemoveFile(const std::string &path);
