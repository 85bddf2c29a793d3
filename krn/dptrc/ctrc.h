// Trace files and the trace administration: opening trace files with their
// header, the administration's default file and level, trace components
// (letters with levels of their own) and per-thread trace files. Included by
// dptrc.h; include that one.
//
// Every function that reads or changes the component table, the default
// file or the level takes the trace lock itself (except the plain level
// setters, which callers read without the lock anyway). Component hooks are
// called while the trace lock is held: a hook must not trace or wait for a
// thread that traces.
#pragma once

#include <cstdio>

#include "zortypes.h"

// Release written into every trace-file header.
#define CTRC_RELEASE cU("721")

// Component hook: called with the component's effective level (the smaller
// of its own level and ct_level) whenever that may have changed.
typedef void (*CTRC_HOOK)(int level);

// Trace parameters of CTrcSetParam / CTrcGetParam.
enum {
  CTP_TRACELEVEL = 0x10000000,   // int: component level, or ct_level
  CTP_FILEPOINTER = 0x10000001,  // FILE*: read only
  CTP_HOOKFUNC = 0x10000002,     // CTRC_HOOK of a component
};

// Result of CTrcGetLoggingInfo.
typedef struct CTRC_LOGGING_INFO {
  unsigned char on;      // 1 logging on, 0 off
  long size;             // size limit in bytes
  unsigned char global;  // 1 when "GLOBAL=ON" was given
} CTRC_LOGGING_INFO;

// Opens path with the C mode ("w" overwrites, "a" appends) and writes the
// header (a line of dashes, "trc file: "<base name>", trc level: <ct_level>,
// release: "721"", a line of dashes). A new file is created with mode 0600
// (a detailed trace holds conversation data); the process umask is never
// touched. A link at path is never followed, and an existing file is
// written only when it is a regular file of the process's user. When the open fails the error goes
// to stderr and stderr is returned (with the header). A null path returns stderr (or the output
// method's stream) without header. The caller owns the stream (close it with CTrcFileClose or
// fclose).
FILE *CTrcOpen(const ZOR_UC *path, const ZOR_UC *mode);
// Opens path as CTrcOpen does (mode 0600 when created, no link followed,
// only a regular file of the process's user reused) but writes no header
// and falls back on nothing: null when the open failed. The caller owns
// the stream.
FILE *CTrcOpenBare(const ZOR_UC *path, const ZOR_UC *mode);

// Opens a trace file (mode_flag 1 overwrites, else appends). The first call
// (while no default file is set) also sets ct_level to level and makes the
// stream the administration's default file; later calls only open files.
// Returns the stream (stderr when the open failed).
FILE *CTrcInit(const ZOR_UC *path, int mode_flag, int level);

// Creates the trace lock if it does not exist; DPTRC_OK.
int CTrcInitLib(void);

// Sets ct_level, makes fp the default file unless one is set; returns fp.
FILE *CTrcSetFp(FILE *fp, int level);

// tf under the trace lock / tf.
void CTrcSetFpTf(FILE *fp);
FILE *CTrcGetFpTf(void);

// ct_level without the lock (a relaxed atomic, see dptrc.h).
void CTrcSetTraceLevelFct(int level);
int CTrcGetTraceLevelFct(void);

// Closes the handle's stream (not stderr, not with an output method); when it
// is the default file the administration starts over (no default file, no
// components). DPTRC_OK.
int CTrcFileClose(FILE *hdl);
// Truncates the handle's file to length 0 and rewinds it; DPTRC_OK, or
// DPTRC_EFAIL when the file cannot be truncated.
int CTrcFileTrunc(FILE *hdl);

// Library unload: frees the calling thread's admin and deletes the thread
// key of the admins (its destructor must not outlive the library), and
// gives back the trace lock's name; trace files stay with their owners.
void CTrcProcExit(void);
// DPTRC_OK; nothing to do.
int CTrcSignal(void);

// Creates a component with the letter (upper-cased; level 3 for 'M', 1 for
// others) and returns its handle in *hdl; the hook (may be null) is called
// at once with the effective level. DPTRC_OK; DPTRC_EFAIL when not
// initialised or the table is full (*hdl = stderr) or after CTrcLastComp
// (*hdl = null).
int CTrcNewComp(ZOR_UC letter, FILE **hdl, CTRC_HOOK hook);
// As CTrcNewComp, and closes the table to further components.
int CTrcLastComp(ZOR_UC letter, FILE **hdl, CTRC_HOOK hook);

// Trace parameters (see the CTP_* ids). value and result point to the
// parameter's type: int for CTP_TRACELEVEL, FILE* for CTP_FILEPOINTER,
// CTRC_HOOK for CTP_HOOKFUNC. Set accepts a component handle or the default
// file; a level change is noted in the trace ("* SWITCH TRC-LEVEL to n").
// DPTRC_OK, or DPTRC_EFAIL for a wrong handle or id (with a note when
// ct_level > 0).
int CTrcSetParam(FILE *hdl, int id, void *value);
int CTrcGetParam(FILE *hdl, int id, void *result);

// Switches component levels by letters: lower case level 1, upper case 3
// (or level with the mode bit 0x80); mode 1 and 2 change the named
// components, mode 3 also switches the others off; "All"/"all" prefixes.
// active_out receives the list before the change (a static text), level_out
// ct_level. DPTRC_OK, or DPTRC_EFAIL without default file or lock, or for
// "All"/"all" with a mode other than 3.
int CTrcSwitch(const ZOR_UC *letters, int mode, int level, ZOR_UC **active_out, int *level_out);
// The active components as text ("aB", "all", "All, a", ...) in buffer of
// size characters (more than 2000), or "illegal parameter".
const ZOR_UC *CTrcActComps(ZOR_UC *buffer, int size);
// Writes the active level and components to the default file; DPTRC_OK, or
// DPTRC_EFAIL without default file.
int CTrcPrintAct(void);

// Per-thread trace file: opens path, returns a handle whose lines go to the
// writing thread's own file at the given level; null when the table is full.
FILE *CTrcThrOpen(const ZOR_UC *path, int mode_flag, int level);
// Closes the calling thread's own file of a handle of CTrcThrOpen: DPTRC_OK,
// or DPTRC_EFAIL (with a note) when the handle has no such file.
[[nodiscard]] int CTrcThrClose(FILE *hdl);
// Per-thread levels: set puts them in force for every component handle
// (DPTRC_OK); get returns the calling thread's level, INT_MAX while they are
// not in force. Both DPTRC_EFAIL (with a note) for a handle that is no
// component handle.
int CTrcThrSetTraceLevel(FILE *hdl, int level);
int CTrcThrGetTraceLevel(FILE *hdl);
void CTrcThrResetTrace(void);

// Indentation of components in steps of two blanks (never below 0);
// DPTRC_OK.
int CTrcSetGlobalIndent(int indent);
int CTrcChangeGlobalIndent(int delta);
int CTrcSetHdlIndent(FILE *hdl, int indent);
int CTrcChangeHdlIndent(FILE *hdl, int delta);

// Program header lines (system number, system id, platform, release, patch
// numbers, make, profile, process id). Null texts are left out. DPTRC_OK, or
// DPTRC_EFAIL when the handle's level is below EntLev.
int CTrcPrintPgmHeaderExt2(FILE *hdl, int relno, int patchlevel, int patchno, int intno,
                           const ZOR_UC *sysno, const ZOR_UC *sid, const ZOR_UC *profile);
int CTrcPrintPgmHeaderExt(FILE *hdl, int relno, int patchlevel, int patchno, int intno,
                          const ZOR_UC *sysno, const ZOR_UC *sid);
int CTrcPrintPgmHeader(FILE *hdl, int relno, int patchlevel, int patchno, int intno);

// Parses a logging specification ("OFF", or "ON <n><K|M> [GLOBAL=ON]", case
// blind, words split at commas and blanks). result may be null. DPTRC_OK, or
// DPTRC_EFAIL for any other text.
int CTrcGetLoggingInfo(const ZOR_UC *text, CTRC_LOGGING_INFO *result);

// Stores the hook of the first component with the letter 'C' in *hook;
// leaves it alone when there is none.
void CTrcGetHookDbSl(CTRC_HOOK *hook);
