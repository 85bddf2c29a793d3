// Windows defaults of the profile-parameter store: the share paths of this
// host and the memory sizes derived from the machine's physical memory.
//
// The arithmetic and the text splitting are portable (Linux builds them for
// their tests and fuzz targets); the functions that ask the system (memory
// status, computer name, shares, registry) exist in the Windows build only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zortypes.h"

// ------------------------------------------------------------ memory sizes

// Longest text a memory default needs, terminator included.
constexpr size_t NT_MEM_DEFAULT_MAX = 32;

// The memory parameters whose defaults follow the machine's memory, in the
// order the store's start-up computes them (8 names, then null).
extern const ZOR_UC *const NtMemDefaultNames[];

// The default of parameter `name` (compared without regard to case) for a
// machine of `physMB` MB, with the text of PHYS_MEMSIZE (null: none) taken
// as a size in MB or, with a '%', as a percentage of physMB. Writes the
// decimal text into out (at most outSize characters with the terminator)
// and returns 1; 0 when the name is none of the memory parameters (out
// untouched).
int NtComputeMemDefaultFor(const ZOR_UC *physMemsize, const ZOR_UC *name, ZOR_UC *out,
                           size_t outSize, uint64_t physMB);

// ------------------------------------------------------------- share paths

// Whether a host name of a UNC path denotes this computer.
typedef int (*NtLocalHostTest)(const ZOR_UC *host);

// Splits "\\host\share\rest": 1 when the path has that form (a rest that
// begins with its backslash) and the host is this computer: ".", the
// computer name without regard to case, or a name that isLocal (may be
// null) accepts. Share and rest are written when they fit their buffers
// (sizes in characters, terminator included); a part that does not fit
// gives 0.
int NtSplitUncPath(const ZOR_UC *unc, ZOR_UC *share, size_t shareSize, ZOR_UC *rest,
                   size_t restSize, const ZOR_UC *computer, NtLocalHostTest isLocal);

// Appends tail (which begins with a separator) to path, replacing a
// separator in which path already ends. 0; -1 when the result does not fit
// size characters (path untouched).
int NtAppendPath(ZOR_UC *path, size_t size, const ZOR_UC *tail);

// The local path of a share from its registry value: a multi-string of
// UTF-16 units (count units, at most 512 are looked at) whose entry
// beginning "path=" (any case) names the directory. 0 with the directory
// in out (at most outSize units with the terminator; at most 255 units
// after "path=" are accepted); -1 when there is no such entry.
int NtSharePathFromMultiSz(const uint16_t *units, size_t count, uint16_t *out, size_t outSize);

#ifdef _WIN32
#include <windows.h>

// The machine's memory as GlobalMemoryStatusEx reports it (bound at run
// time): physical and page-file sizes in KB, virtual sizes in bytes; all
// zero when the call is missing or fails.
struct NT_MEM_STATUS {
  DWORD length;
  DWORD memoryLoad;
  uint64_t totalPhysKB;
  uint64_t availPhysKB;
  uint64_t totalPageFileKB;
  uint64_t availPageFileKB;
  uint64_t totalVirtual;
  uint64_t availVirtual;
};
void NtMemStatus(NT_MEM_STATUS *status);

// NtComputeMemDefaultFor on this machine's physical memory.
int NtComputeMemDefault(const ZOR_UC *physMemsize, const ZOR_UC *name, ZOR_UC *out, size_t outSize);

// The local directory of a share from the registry's list of the server's
// shares (key opened by the caller and closed here). 0 or -1.
int NtReadShareRegistry(const ZOR_UC *share, ZOR_UC *out, size_t outSize, HKEY key);

// Rewrites a UNC path in its buffer (size characters) into the local
// directory of its share followed by the rest, when the share lies on this
// computer and the local form is not longer than the UNC text; otherwise
// the buffer keeps the UNC text.
void NtShareToLocalPath(ZOR_UC *unc, size_t size);

// The test NtShareToLocalPath asks about host names that are neither "."
// nor the computer name (null: the built-in one, a name that resolves to an
// address of this machine after WinSock's start-up). Process-wide.
void NtSetLocalHostTest(NtLocalHostTest test);
#endif
