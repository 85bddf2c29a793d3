// The CPI-C layer's ties to the life of the process and of its threads: the
// process attach behind the Java initialisation (program name, thread
// library, CPI-C settings from the argument vector, process defaults), the
// process detach at library unload and the detach of one ending thread.
//
// The attach starts no child of its own that outlives it and reaps none:
// exit statuses of children that others started (java.lang.Process, the
// GUI launcher) stay theirs.
#pragma once

#include <cstddef>

// Size of the line buffer that holds the program name.
inline constexpr int CPIC_PS_LINE_SIZE = 256;

// Once per process: when argv is null, the platform's argument vector (the
// program name from "/bin/ps -p <pid>" in the POSIX build, the command line
// in the Windows build; kept from an earlier attach), the thread library, ZOR_CMACCP
// with the argument vector when there is one, and ZOR_STINIT from it. 1 on
// success and on every call after the first; 0 when the thread library or
// the CPI-C settings fail. No trace or error information of its own.
int ZOR_CPIC_PROCESS_ATTACH(char **argv);
// Frees the calling thread's CPI-C data, then the registrations' select set
// and wake-up channel, NI, the error administration, the layer's process
// data, its trace and the platform's argument vector (the Windows build's;
// the POSIX build keeps its name). 1. Only while no other thread is inside
// the layer: the library's unload calls it only then.
int ZOR_CPIC_PROCESS_DETACH();
// 1; a new thread needs nothing.
int ZOR_CPIC_THREAD_ATTACH();
// Frees the calling thread's CPI-C record, trace buffers, NI thread block
// and error information, and in the Windows build runs every thread key's
// destructor for it; a later call on the thread builds them anew. 1.
int ZOR_CPIC_THREAD_DETACH();

// The program name in the data line of "ps -p" output: its fourth field of
// blank-separated (blank or tab) text, cut at CR or LF, copied into name
// (size bytes, terminated, cut to fit). False, name untouched, when the line
// has fewer than four fields or size is 0.
bool CpicPsName(const char *line, char *name, size_t size);

// Forgets the done flag and the platform's argument vector, so the next
// attach runs again: for tests, while no other thread uses the layer.
void CpicAttachReset();
// The argument vector the last attach took from the platform (null when
// none).
char **CpicAttachArgv();
