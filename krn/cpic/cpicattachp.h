// Platform layer of the CPI-C layer's process and thread attach: where the
// program's argument vector comes from when the caller gives none, and what
// the platform keeps per process and per thread beyond the portable data.
#pragma once

// The program's argument vector for the process attach: in the POSIX build
// the program name as "ps" shows it, in the Windows build the command line
// split into arguments. Null when none can be found. Kept until
// CpicPForgetArgv; a second call hands back the kept vector.
char **CpicPProgramArgv();
// The vector the last CpicPProgramArgv kept (null when none).
char **CpicPKeptArgv();
// Forgets (and, where the platform built it, frees) the kept vector.
void CpicPForgetArgv();
// Process end: what the platform keeps for the process goes.
void CpicPProcessEnd();
// Thread end: what the platform keeps for the ending thread goes.
void CpicPThreadEnd();
