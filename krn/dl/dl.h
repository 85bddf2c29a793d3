// The dynamic library loader: shared libraries by path in a table of 64
// slots, function look-up and unloading. Its one user in the system is SNC,
// which loads the GSS-API library named by its configuration.
//
// A loader handle is the slot index (0..63); -1 means no library.
// Every failure writes an error line to the default trace file when
// ct_level >= 1; a failed load also records the thread's error information
// under the component "DL (Dynamic Loader)" with the loader's own text.
//
// Thread safety: the tables are guarded by a mutex of the loader, so loads
// and unloads from several threads are safe (SNC also serialises them under
// its own global mutex).
#pragma once

#include <cstdio>

#include "zortypes.h"

// Return codes.
enum : int {
  DL_OK = 0,
  DLENOACCESS = -2,  // the library could not be loaded, or no such function
  DLEINVAL = -3,     // invalid handle, or path too long
  DLENOSLOT = -4,    // no free slot
  DLEUNLOAD = -5,    // unloading failed, or the interface is not in use
  DLEPARAM = -6,     // unknown parameter
};

// Load flags of DlLoadLib2; other bits are ignored.
enum : int {
  DL_LAZY = 0x1,
  DL_LAZY2 = 0x2,
  DL_NOW = 0x4,
  DL_LOCAL = 0x8,
  DL_GLOBAL = 0x10,
  DL_NOLOAD = 0x20,     // only find a library that is loaded already
  DL_NODELETE = 0x200,  // keep the library loaded after closing
};

constexpr int DL_MAX_LIBS = 64;
constexpr int DL_MAX_PATH = 255;
constexpr int DL_MAX_INTERFACES = 32;

typedef int DL_HDL;
typedef void (*DL_FUNC)(void);

// DlLoadLib2 with DL_LAZY.
[[nodiscard]] int DlLoadLib(const ZOR_UC *path, DL_HDL *handle);
// Loads path (at most 255 characters) into the lowest free slot; *handle is
// -1 on failure. DL_OK, DLENOACCESS, DLEINVAL (path too long), DLENOSLOT.
[[nodiscard]] int DlLoadLib2(const ZOR_UC *path, DL_HDL *handle, int flags);
// Looks a function up in a loaded library; *func is left unchanged when the
// function is missing (DLENOACCESS; not recorded in the error information,
// the caller decides whether the function is optional). DLEINVAL for a bad
// handle. reserved is not read.
[[nodiscard]] int DlLoadFunc(DL_HDL handle, const char *name, int reserved, DL_FUNC *func);
// Unloads and sets *handle to -1. DLEINVAL: bad handle (unchanged);
// DLEUNLOAD: dlclose failed (slot and handle unchanged).
[[nodiscard]] int DlUnloadLib(DL_HDL *handle);
// Keeps a loaded library in the process after its handle is unloaded (its
// code may still run: hooks it left with the system, such as thread-end
// handlers). DL_OK; DLEINVAL for a bad handle; DLENOACCESS when the system
// refused.
[[nodiscard]] int DlKeepLoaded(DL_HDL handle);

// Libraries that offer one interface function, counted by users: the first
// DlLoadInterface of a path loads it and calls the named function without
// arguments; its result is the interface pointer (null on any failure).
void *DlLoadInterface(const char *funcName, const ZOR_UC *path);
// Drops one user; the last one unloads the library (DlUnloadLib's code).
// DLEUNLOAD when no interface of that path is in use.
[[nodiscard]] int DlUnloadInterface(const ZOR_UC *path);

// DL_OK for the parameter 0, DLEPARAM for any other.
int DlSetParam(int parameter);

// Writes the two frame lines of a C call stack to a trace handle; this build
// writes no frames between them.
void CTrcStack(FILE *handle);
void CTrcStack2(FILE *handle, int reserved);

// Platform layer.
void *DlPOpen(const ZOR_UC *path, int flags);
void *DlPSym(void *lib, const char *name);
int DlPClose(void *lib);
// The loader's text of the last failure on this thread, or null.
const ZOR_UC *DlPError(void);
#ifdef _WIN32
// The system's message text of a Windows error code in buffer of size
// characters, one line without carriage returns or line feeds, cut at size
// - 1 characters; null when size is 1 or less or the system has no text for
// the code. The text's inserts ("%1") stay as they stand, or, in the second
// form, are filled from the count texts of inserts (those beyond count read
// as empty texts).
ZOR_UC *DlFormatError(ZOR_UC *buffer, size_t size, unsigned long code);
ZOR_UC *DlFormatError(ZOR_UC *buffer, size_t size, unsigned long code, const ZOR_UC *const *inserts,
                      size_t count);
// The Windows error code of the last failure on this thread (0: none).
unsigned long DlPLastCode(void);
// The file a loaded library came from into buffer of size characters;
// its length, 0 when the system cannot name it.
unsigned DlPFileName(void *lib, ZOR_UC *buffer, unsigned size);
#endif
