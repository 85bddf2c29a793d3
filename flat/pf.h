// Profile-parameter store: the kernel's named settings.
//
// Every module asks for a setting by name and gets a text back. The store is
// built on the first lookup from the built-in table of 1857 names and default
// values (pfdefaults.tsv, compiled into the library); on top of the defaults it
// layers program defaults (zorsetparam), the default profile "DEFAULT.PFL", an
// instance profile and the command line (zorargv). Values may refer to other
// values: "$$" is the two-digit system number, "$(name)" another parameter's
// value, "%(name)" an environment variable, and the marker "(Default)" a path
// composed from a directory and a file parameter.
//
// Memory: every text and record the store hands out belongs to the store and
// lives until the process ends; callers never free or modify them. A record
// pointer (zorfparam, zorparam_get_param) may move when AddDefPair adds a
// parameter later; texts never move. The values of the counter rows
// ("__ZORPROFILE_CALLS" ...) are buffers that later lookups rewrite.
//
// Threads: every function here may be called from any thread. The store is
// built once under a process-wide lock, and lookups take the same lock while
// they count. A walk (zorgsparam/zorgnparam) keeps one process-wide position,
// so two threads must not walk at the same time.
//
// Messages: the store reports on stderr, each message prefixed with the
// program name given to zorargv. The start-up warnings (no command line, no
// profile, no system name, a reference to a missing parameter) are switched off
// with zorpardem() / PfSetStartupWarnings(0); the library does that at load.
#pragma once

#include "zortypes.h"

// One profile parameter. Each value member points to a text owned by the
// store. A member that has no value of its own holds the very pointer of the
// member it derives from (2 -> 4 and 5; 3 -> 5; 5 -> 6 and 9; 6 -> 7; 9 -> 10;
// 10 -> 11; 11 -> 12 and effective). The level in brackets is the level under
// which the store writes the member.
struct PROFILE_PARAM {
  const ZOR_UC *name;     // parameter name (case-sensitive)
  ZOR_UC *builtin;        // [11] built-in default
  ZOR_UC *progdef;        // [12] program default (zorsetparam)
  ZOR_UC *builtin_subst;  // [13] built-in default after substitution
  ZOR_UC *defprof;        // [21] value from DEFAULT.PFL, else program/built-in default
  ZOR_UC *defprof_subst;  // [23] defprof after "$$", "$(" and "%(" substitution
  ZOR_UC *defprof_final;  // [24] defprof_subst after "(Default)" composition
  char defprof_resolved;  // 1 once defprof_final is final
  ZOR_UC *instance;       // [31] value from the instance profile, else defprof
  ZOR_UC *cmdline;        // [32] value from the command line, else instance
  ZOR_UC *cmdline_subst;  // [33] cmdline after substitution
  ZOR_UC *cmdline_final;  // [34] cmdline_subst after "(Default)" composition
  char final_resolved;    // 1 once cmdline_final is final
  ZOR_UC *effective;      // [34] the value zorgparam returns
};

// The text "(Default)": the built-in default of the parameters whose value is
// composed from the directory table.
#define DATASET_NAME cU("(Default)")
// The built-in default of every parameter that is not in the built-in table.
#define PARAM_MISS_IN_C cU("(not_in_zorparam.c)")
// Number of rows of the built-in table.
#define ZORPARAM_BUILTIN_COUNT 1857

// ---------------------------------------------------------------- lookups

// The effective value of parameter `name`, or null when the store holds no
// parameter of that name (or could not be built). Builds the store on first
// use. Counts the call in "__ZORPROFILE_CALLS" and keeps the name in
// "__ZORPROFILE_CALL_LAST_NAME" unless the name is null or begins with "$".
// The text is the store's; do not modify it.
ZOR_UC *zorgparam(const ZOR_UC *name);

// The whole record of `name`, or null. Counted like zorgparam.
PROFILE_PARAM *zorfparam(const ZOR_UC *name);

// The value as the built-in, program and default-profile tiers give it after
// substitution and composition (defprof_final), or null. Not counted.
ZOR_UC *zorgdefparam(const ZOR_UC *name);

// The built-in default without substitution, or null. Not counted.
ZOR_UC *zorgparam_usub(const ZOR_UC *name);

// Every member but the program default through output pointers; each pointer
// may be null. All outputs null or 0 when the name is unknown. Not counted.
void zorgfparam(const ZOR_UC *name, ZOR_UC **builtin, ZOR_UC **builtin_subst, ZOR_UC **defprof,
                ZOR_UC **defprof_subst, ZOR_UC **defprof_final, char *defprof_flag,
                ZOR_UC **instance, ZOR_UC **cmdline, ZOR_UC **cmdline_subst, ZOR_UC **cmdline_final,
                char *final_flag, ZOR_UC **effective);

// Booleans: 1 true ("ON", "YES", "TRUE", "1", any case), 0 false ("OFF",
// "NO", "FALSE", "0"), 2 unknown parameter, null text or not a boolean.
int ZorparamGetBoolParam(const ZOR_UC *name);
int ZorparamParseBoolParam(const ZOR_UC *text);
// 1 when `text` is one of the boolean words above, else 0.
int ZorparamIsBoolValue(const ZOR_UC *text);

// Memory sizes: a decimal number, optional blanks, and a unit K/KB/M/MB/G/GB
// (upper or lower case) that must be the whole rest; any other rest leaves the
// number as it is. ReadMem returns 0, or -1 for an unknown parameter (value
// untouched); ParseMem returns 0 (a null text gives 0 in *value).
int ZorparamReadMemValue(const ZOR_UC *name, long *value);
int ZorparamParseMemValue(const ZOR_UC *text, long *value);

// The two-digit system number, two characters without terminator. When it is
// not known yet it is taken from ZORSYSTEM ("00" when unset or malformed).
void zorsystem(ZOR_UC number[2]);

// ------------------------------------------------------------------ walks

// Start a walk over the parameters whose names begin with `prefix` (at most
// 4095 characters are kept; null walks over all), or over all (zorgaparam).
void zorgsparam(const ZOR_UC *prefix);
void zorgsparam_usub(const ZOR_UC *prefix);
void zorgaparam(void);
// Next parameter of the walk: 0 when it is over; 1 the parameter is not in the
// built-in table (*value effective, *def null); 3 it differs from its default
// (*value effective, *def defprof_final); 2 otherwise (*value null, *def
// defprof_final). Any output pointer may be null.
int zorgnparam(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def);
// As zorgnparam but on the unsubstituted texts: compares builtin with
// cmdline, returns cmdline as value and defprof as default; _usub2 returns
// builtin_subst as default while defprof is still the shared "(Default)".
int zorgnparam_usub(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def);
int zorgnparam_usub2(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def);

// Number of parameters, and the record with that index in name order (null
// outside 0 .. count-1).
int zorparam_get_count(void);
PROFILE_PARAM *zorparam_get_param(int index);

// ---------------------------------------------------- set-up before first use

// Silences the store's start-up warnings on stderr (no command line, no
// profile, no system name, a reference to a missing parameter). The library's
// load calls it; errors in the configuration itself are still reported.
void zorpardem(void);
// The same switch by name: 0 silences the start-up warnings, 1 turns them on.
void PfSetStartupWarnings(int enabled);

// One program default for zorsetparam.
struct ZORPARAM_PAIR {
  const ZOR_UC *name;
  const ZOR_UC *value;
};
// Program defaults, before the store is built and before zorargv: `pairs` is
// ended by a null name or value; the store keeps copies. flag 0: a known name
// takes the value as program default and instance value; flag != 0: a known
// name keeps its values. Returns 0; -1 store already built; -2 zorargv called
// or no memory; -3 program defaults were set before; -4 a text could not be
// copied (nothing kept).
int zorsetparam(const ZORPARAM_PAIR *pairs, int flag);

// Replaceable access hooks (the library sets none). A null argument restores
// the built-in behaviour.
typedef PROFILE_PARAM *(*ZORPARAM_BSEARCH_FN)(const ZOR_UC *key, PROFILE_PARAM *records, int count);
typedef int (*ZORPARAM_GET_CNT_FN)(void);
typedef PROFILE_PARAM *(*ZORPARAM_GET_TUPEL_FN)(int index);
void zorparam_set_bsearch(ZORPARAM_BSEARCH_FN search);
void zorparam_get_cnt(ZORPARAM_GET_CNT_FN count);
void zorparam_get_tupel(ZORPARAM_GET_TUPEL_FN get);
// Makes the walks run over another records array, ended by a record with a
// null name; null returns to the store's own records.
void zorparam_set_shared_defaults(PROFILE_PARAM *records);

// ------------------------------------------- command line and profile files

// Hands the command line to the store; call it before the first lookup.
// Arguments "KEY=value" whose key (any case) is a known alias (NR, SYSNAME,
// PF, TRACE, ...) are taken; the others stay in the remaining arguments.
// argv[0] is the program name and prefixes every message.
void zorargv(int argc, char **argv);
// zorargv with a merged profile when argv[1] is "pf=" a start profile
// (file name beginning "START_"): the instance profile beside it is joined with
// it in a private temporary file; then the store is built.
void zorargv_mergeprofiles(int argc, char **argv);
// The arguments zorargv did not take (program name first) and their number;
// the array is also returned. Null/0 before zorargv.
char **zorargrem(int *argc, char ***argv);
// Does nothing.
void zorgetarg(void);
// Rebuilds the store with the instance profile `path` (the command line's
// profile, when it named one, wins).
void zorparam_readfile(const ZOR_UC *path);
// Joins directory and file for `target` ("ZORonUNIX"/"ZORonOS400" with "/",
// "ZORonNT"/"ZORonOS2x" with "\\"; null target: the parameter "GetDsCtrl",
// "ZORonUNIX" when unset). 0, or -1 for a null argument, size 0, an unknown
// target or a result that does not fit in size or in 800 characters (then
// cut and terminated).
[[nodiscard]] int ComposeDsSpec(const ZOR_UC *dir, const ZOR_UC *file, const ZOR_UC *target,
                                ZOR_UC *out, int size);
// Adds a parameter unknown to the store as a default-profile entry.
void AddDefPair(const ZOR_UC *name, const ZOR_UC *value);
