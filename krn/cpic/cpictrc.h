// The CPI-C trace: one process-wide file, "CPICTRC<pid>" or a name the
// caller gives, at a level of its own; opening it also points the library
// trace (tf, ct_level) and the SNC trace at it.
//
// Every switch of level or file happens under the trace lock, and a file is
// closed only after the CPI-C handle, the library handle and the SNC handle
// have left it, so a line is never written into a closed file; writers
// evaluate cpic_tf inside their trace entry (DPTRC_IF does). Safe from any
// thread.
#pragma once

#include <cstdio>

#include "krn/dptrc/dptrc.h"

// CPI-C trace level: 0 off, 1 errors, 2 flow, 3 details.
extern DpRelaxed<int> cpic_tl;
// The open CPI-C trace file; null writes to standard error.
extern DPTRC_HDL_VAR cpic_tf;

// The highest level.
inline constexpr int CPIC_TRACE_MAX_LEVEL = 3;

// File names and the callers' names that the trace lines carry are system
// text.

// First-use initialisation at the start of a CPI-C call. While the trace is
// uninitialised: a level set earlier without a file opens the file; else,
// with useEnvironment, CPIC_TRACE (read once per process) of 0 or more sets
// the level and, when not 0, opens "CPICTRC<pid>" (in CPIC_TRACE_DIR when
// set), ending the uninitialised state; else, with useLevel and a level
// above 0, that level opens the file. finish ends the uninitialised state in
// any case. Last, a level above the current one raises it (no file opened).
void CpicTrcInit(bool useEnvironment, bool useLevel, int level, bool finish, const ZOR_UC *caller);

// Whether the trace left its uninitialised state (a first use, an explicit
// setting or CMDontInitTrace).
bool CpicTrcInitialised();

// The open CPI-C file when there is one (at level 0: stderr); else, at a
// level above 0, opens name (in CPIC_TRACE_DIR when set) with the trace-file
// header and an "opened by" line, or stderr when it cannot be created.
// Never null.
FILE *CpicTrcOpen(const ZOR_UC *name, const ZOR_UC *caller);
// Closes the current CPI-C file (not stderr) after a line naming the switch
// to newName (when given).
void CpicTrcClose(const ZOR_UC *newName, const ZOR_UC *caller);

// Level 0 closes the trace; 1..3 without name changes the level; with a
// name switches to that file at that level. CM_OK, or
// CM_PRODUCT_SPECIFIC_ERROR for a level outside 0..3 (nothing changed).
int ZOR_CMTRACE(int level, const ZOR_UC *name);
// CM_OK; CM_PRODUCT_SPECIFIC_ERROR when no CPI-C file is open;
// CM_PARAMETER_ERROR for a level outside 0..3. Level 0 closes the file.
int ZOR_CMCHANGETRACELEVEL(int level);
// Switches to a new file; the current file's name again keeps the old text
// under the name with ".old" appended. CM_OK; CM_PRODUCT_SPECIFIC_ERROR when
// no CPI-C file is open; CM_PARAMETER_ERROR for a null name.
int ZOR_CMCHANGETRACEFILE(const ZOR_UC *name);
// Level 0 and the file closed. CM_OK; CM_PARAMETER_ERROR for a null caller.
int ZOR_CMCLOSETRACEFILE(const ZOR_UC *caller);
// Traces into the caller's file (which the caller keeps open while it is
// set) at level held to 0..3; the current CPI-C file is closed. CM_OK;
// CM_PARAMETER_ERROR for a null file.
int ZOR_CMSETTRACEPTR(FILE *file, const ZOR_UC *name, int level);
// The level: CM_OK; CM_PRODUCT_SPECIFIC_ERROR with 0 while the trace is
// uninitialised; CM_PARAMETER_ERROR for null.
int ZOR_CMGETTRACE(int *level);
// The CPI-C trace handle: CM_OK; CM_PARAMETER_ERROR for null.
int ZOR_CMGETTRACEPTR(FILE **file);
// Ends the uninitialised state: no later first use opens a file. 0.
int CMDontInitTrace();
// The level given in the program's arguments by "CPIC_TRACE=" or else
// "TRACE="; 0 when there is none.
int CpicGetTraceLevel();

// Back to the state of library load: the file closed (when this layer
// opened it), level 0, uninitialised, CPIC_TRACE to be read again. For the
// process end and for tests; no other thread may trace meanwhile.
void CpicTrcReset();

// Copy the level and handle, the level, or the handle into every entry of
// the conversation table (cpictab.cpp). Called with the trace lock held;
// they take no other lock. 0.
int STIChangeTraceAll();
int STIChangeTraceLevelAll();
int STIChangeTraceFileAll();
// The entries that write into old, a file the CPI-C trace leaves, take
// cpic_tf instead (the others keep theirs). Under the trace lock. 0.
int STILeaveTraceFileAll(FILE *old);
