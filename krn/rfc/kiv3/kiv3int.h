// Internals of library load and start-up: the steps that belong to other
// subsystems, gathered in kiv3hooks.cpp so that each subsystem joins the
// start-up and the shut-down in one place.
#pragma once

#include <cstddef>
#include <cstdio>

// Switches off the profile-parameter store's start-up messages on stderr.
void Kiv3IQuietParams();
// Starts the code-page repository and conversion cache; 0 or its code.
int Kiv3IStartCodePages();
// Process attach of the CPI-C layer; 1 when the layer is usable.
int Kiv3IAttachCpic();
// Process detach of the CPI-C layer (per-thread data, NI, error
// information, conversation table, CPI-C trace). Whoever closes a trace
// file that `tf` names there must set `tf` to null.
void Kiv3IDetachCpic();
// Shuts the code-page layer down.
void Kiv3IFinishCodePages();
// Frees the compression handles' states: their table is never destroyed by
// the process's static destructors, so the unload gives them back.
void Kiv3IFreeCompression();
// Thread detach of the Windows DLL: the ending thread's per-thread data
// of the layers, then every thread key's destructor.
void Kiv3IThreadDetach();

// Platform layer: writes the load trace file's name for this process
// ("KIVNATIVE_<pid>.trc" in the POSIX build) into name; 0, or -1 when it
// does not fit in size characters.
int Kiv3PTraceFileName(char *name, size_t size);

// The load trace file as the load hook opened it (null when none); lets
// tests see what the load did.
extern FILE *kiv3_load_trace;
