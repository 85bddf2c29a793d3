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

// Texts of the store are system text; profile files and the command line
// arrive as bytes (UTF-8 where they are not 7-bit) and are converted once,
// where they enter.
using PfStr = std::basic_string<ZOR_UC>;
using PfView = std::basic_string_view<ZOR_UC>;
// Bytes as system text: unchanged in the 8-bit width; UTF-8 decoded in the
// 16-bit width (a malformed byte becomes "#").
PfStr PfIFromBytes(std::string_view bytes);
// System text as bytes: unchanged in the 8-bit width; UTF-8 in the 16-bit
// width.
std::string PfIToBytes(PfView text);

// ---------------------------------------------------------------- tables

// One row of the built-in table; both texts are string literals.
struct PfDefaultRow {
  const ZOR_UC *name;
  const ZOR_UC *value;
};
// ZORPARAM_BUILTIN_COUNT rows and a row of two nulls (pfdefaults.cpp,
// generated from pfdefaults.tsv).
extern const PfDefaultRow default_defaults[];

// One row of the directory table: a parameter whose value "(Default)" is
// composed from the values of `dir` and `file`.
struct PfDsRow {
  const ZOR_UC *name;
  const ZOR_UC *dir;
  const ZOR_UC *file;
};
#define PF_DSTABLE_ROWS 105
extern const PfDsRow DsTable[PF_DSTABLE_ROWS];
// The row of `name`, or null (binary search over a copy sorted on first use).
const PfDsRow *PfIDsFind(const ZOR_UC *name);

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
  // The live rows that hold a path or a name take any text the store keeps
  // and "/DEFAULT.PFL" whole: a value cut to a smaller slot would be handed
  // out as though it were the path or name itself.
  PF_LIVE_TEXT = PF_POOL_CHUNK + 16,
};
constexpr int PF_MAX_DEPTH = 50;  // substitution depth

// ------------------------------------------------------------- messages

// True while the start-up warnings are on (zorpardem clears it).
bool PfIMessagesEnabled();
// One message on stderr (printf format of system text, written as UTF-8);
// callers add the program prefix.
ZOR_UC_PRINTF(1, 2) void PfIMsg(const ZOR_UC *fmt, ...);
// Drops every message (fuzz targets only).
void PfISetQuiet(bool quiet);
// "<text>: <strerror(errno)>" on stderr, as perror would write it.
void PfIPerror(const PfStr &text);
// True for a parameter whose value is a secret (a password): its value is
// never written into a message; "***" stands in its place.
bool PfIIsSecretName(const ZOR_UC *name);
// The value as a message may show it.
const ZOR_UC *PfIShown(const ZOR_UC *name, const ZOR_UC *value);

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
  ZOR_UC *reserve(size_t len);
  // A copy of s in the pool, or null.
  ZOR_UC *dup(PfView s);
  long allocated() const { return allocated_; }

 private:
  std::vector<ZOR_UC *> chunks_;  // owned, never freed (texts live forever)
  size_t used_ = 0;               // characters used of the last chunk
  long allocated_ = 0;
};

// ------------------------------------------------------------ the store

// One built store: records sorted by name and the pool of their texts.
// A rebuild (zorparam_readfile) makes a new one; the old one is kept so that
// pointers handed out earlier stay valid.
struct PfStore {
  std::vector<PROFILE_PARAM> recs;
  PfPool pool;
  bool valid = false;                       // false: allocation failed, lookups give null
  bool zorsystem_copied = false;            // tier-2 private copy of ZORSYSTEM made
  long steps = 0;                           // substitution work done (budget)
  std::vector<const PROFILE_PARAM *> busy;  // records being resolved (cycle guard)
  PROFILE_PARAM *find(const ZOR_UC *name);
  PROFILE_PARAM *insert(const ZOR_UC *name);  // new record, kept sorted; null on failure
};

// Command-line parameter taken by zorargv.
struct PfArgPar {
  PfStr name;   // parameter name (from the alias table)
  PfStr value;  // value as given (a relative profile path made absolute)
};

// Process-wide state of the store. Everything is guarded by `mtx` (recursive,
// so that a replaced search hook may look up parameters itself).
struct PfGlobal {
  std::recursive_mutex mtx;
  bool empty_buffer = true;
  int builds = 0;  // stores built so far
  PfStore *store = nullptr;
  std::vector<PfStore *> retired;  // earlier stores; their texts stay valid
  const PfDefaultRow *table = default_defaults;

  bool zorargv_called = false;
  bool apply700 = false;  // DIR_EXECUTABLE/DIR_GEN take the 700 defaults
  bool env700 = false, envmsid = false;
  ZOR_UC h_system[2] = {cU('?'), cU('?')};
  bool h_system_protected = false;
  bool sysname_protected = false;
  PfStr program_filename;  // prefix of every message
  PfStr other_filename;    // profile read in place of the command line's
  std::vector<PfArgPar> argpar;
  std::vector<char *> argv_rem;  // remaining arguments, null-terminated
  int argc_rem = 0;

  std::vector<std::pair<PfStr, PfStr>> progdefs;
  bool progdefs_set = false;
  int progdefs_ov = 0;

  // Live buffers behind rows whose values the store rewrites.
  ZOR_UC n_default[16] = cU("00000");
  ZOR_UC n_pf_file[16] = cU("00000");
  ZOR_UC calls[16] = cU("00000");
  ZOR_UC last_name[500] = cU("");
  ZOR_UC mallocs[32] = cU("0");
  ZOR_UC profile_in_effect[PF_LIVE_TEXT] = cU("");
  ZOR_UC zorprofile_default[PF_LIVE_TEXT] = cU("");
  ZOR_UC sysname[PF_LIVE_TEXT] = cU("");
  ZOR_UC localhost[256] = cU("");
  ZOR_UC localhostfull[256] = cU("");
  ZOR_UC argc_buf[16] = cU("0");
  ZOR_UC argv_buf[PF_ARGV_BUF] = cU("");
  int cnt_default = 0, cnt_pf_file = 0, cnt_calls = 0;

  ZORPARAM_BSEARCH_FN bsearch_hook = nullptr;
  ZORPARAM_GET_CNT_FN cnt_hook = nullptr;
  ZORPARAM_GET_TUPEL_FN tupel_hook = nullptr;
  PROFILE_PARAM *shared_defaults = nullptr;

  // walk
  PfStr walk_prefix;
  int walk_pos = 0;
};

PfGlobal &PfIG();
// The shared "(Default)" text and the default of parameters not in the table.
const ZOR_UC *PfIDatasetText();
const ZOR_UC *PfIMissingText();
// Builds the store when it is empty; the caller holds the lock.
void PfIEnsureBuilt();
// The store's record of `name` (after building), honouring the search hook.
PROFILE_PARAM *PfIFind(const ZOR_UC *name);
// The message prefix.
const ZOR_UC *PfIPrefix();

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
using PfEntryFn = std::function<void(const PfStr &name, const PfStr &value)>;
// Parses instance-profile bytes (messages name `path`); returns the count of
// entries and skipped lines.
int PfIParseInstanceProfile(std::string_view data, const ZOR_UC *path, const PfEntryFn &entry);
// Parses DEFAULT.PFL bytes; returns the count of entries.
int PfIParseDefaultPfl(std::string_view data, const PfEntryFn &entry);
// Build steps 8 and 10: read the instance profile and DEFAULT.PFL.
void PfIReadInstanceProfile(PfStore &st);
void PfIReadDefaultPfl(PfStore &st);
// Adds a parameter unknown to `st` as a default-profile entry.
void PfIAddDefPair(PfStore &st, const ZOR_UC *name, const ZOR_UC *value);

// ------------------------------------------------------- command line

// Splits one argument into key and value as zorargv does; false when either
// is missing.
bool PfISplitArg(const PfStr &arg, PfStr &key, PfStr &value);
// The parameter an upper-case key stands for, or null.
const ZOR_UC *PfIArgAlias(const PfStr &key);
// The 700 defaults of DIR_EXECUTABLE and DIR_GEN, or null for other names.
const ZOR_UC *PfI700Default(const ZOR_UC *name);

// ------------------------------------------------------------ platform

bool PfPGetHostName(PfStr &name);
bool PfPGetCwd(PfStr &dir);
// Whole file into `data`; false when it cannot be opened (errno kept).
bool PfPReadFile(const PfStr &path, std::string &data);
// The first regular file in `dir` (name order) whose name from its fourth
// character on equals `tail`.
bool PfPFindSibling(const PfStr &dir, const PfStr &tail, PfStr &found);
// Creates a new file exclusively under /tmp, writes `data` and closes it;
// the name goes to `path`. False on failure (nothing left behind).
[[nodiscard]] bool PfPWriteTempFile(const std::string &data, PfStr &path);
void PfPRemoveFile(const PfStr &path);

// The platform's part of the build. Rows only this platform has (ended by
// a null name; null for none); this platform's own default of a table row
// (null: the table's).
const PfDefaultRow *PfPExtraRows();
const ZOR_UC *PfPDefaultOf(const ZOR_UC *name);
// Build steps of the platform: PF_STEP_WARNED once on the path that warns
// about a missing command line, PF_STEP_PATHS before the default profile
// is located, PF_STEP_SIZES after it.
enum PfPlatformStep { PF_STEP_WARNED, PF_STEP_PATHS, PF_STEP_SIZES };
void PfPBuildStep(PfStore &st, PfPlatformStep step);
