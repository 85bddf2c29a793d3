// Library load, unload and initialisation of libzorkiv3.
//
// When the JVM loads the shared library, its static initialiser runs
// Kiv3ProcessAttach: it quietens the profile-parameter store, tells the
// thread library it lives in a shared library, and opens the load trace
// file when KIVNATIVE_TRACE asks for one. The real start-up (thread
// library, code pages, CPI-C) waits for the Java call CpicDriver.INIT,
// which runs ploxInit. The static destructor runs Kiv3ProcessDetach,
// which takes everything down again.
//
// All of this runs on the JVM thread that loads, calls or unloads; load and
// unload run while no exported function runs.
#pragma once

#include "zortypes.h"

// Environment variables read at load.
#define KIV3_ENV_TRACE cU("KIVNATIVE_TRACE")          // trace level; > 0 opens the file
#define KIV3_ENV_TRACE_DIR cU("KIVNATIVE_TRACE_DIR")  // directory of the file

// Release and patch number that the version banner and the Java version
// call report.
constexpr int KIV3_RELEASE = 721;
constexpr int KIV3_PATCH_NUMBER = 1014;

// The library's version banner ("@(#)..."), kept in the binary so that a
// `what`-style scan of libzorkiv3.so finds it. Constant, never freed.
extern const char kiv3_what[];

// Load hook: silences the profile-parameter store's start-up messages,
// marks the thread library as shared-library resident (no exit handler of
// its own), and, when KIVNATIVE_TRACE holds a decimal level above 0, opens
// "KIVNATIVE_<pid>.trc" (in KIVNATIVE_TRACE_DIR when set) with that level
// and makes it the library trace `tf`. Never fails; a file that cannot be
// opened is reported on stderr and tracing goes to stderr.
void Kiv3ProcessAttach();

// Unload hook: CPI-C process detach, code-page shut-down, the compression
// handles' states, trace administration and thread library shut-down, then
// closes the load trace file when it is still the library trace. Safe when
// nothing was opened.
// Shuts the Java boundary's gate first; while an exported call is still
// inside (the process ends under a waiting thread) it frees nothing.
void Kiv3ProcessDetach();

// Call Kiv3ProcessAttach / Kiv3ProcessDetach and nothing else (entry
// points for hosts that load the library without running its static
// initialisers).
void Kiv3MainInit();
void Kiv3MainFini();

// The version banner kiv3_what.
const char *Kiv3GetVersion();

// Start-up behind CpicDriver.INIT. Returns 0 on success (also for every
// call after the first success, which only traces that the work is done);
// 1 when the CPI-C layer or the critical section could not be initialised;
// or the non-zero code of the code-page start-up. Thread-safe: concurrent
// callers are serialised and only one of them runs the start-up; after a
// failure a later call tries again.
int ploxInit();

// 1 once ploxInit has completed; never reset.
extern int plox_init;
