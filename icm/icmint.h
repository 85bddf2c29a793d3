// Internal helpers of the ICM link shared by its files, and the platform
// functions beneath the file and process helpers (icmpux.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "zortypes.h"

using IcmUcString = std::basic_string<ZOR_UC>;

// Decimal number at the start of text (after white space, with a sign), as
// atoi reads it but saturated to the int range; 0 without digits.
int IcmIAtoi(const ZOR_UC *text);

// Tests: the parameter store as a fresh process has it (not set up, empty,
// no callbacks). No other thread may use the store meanwhile.
void IcmIForgetParamStore();

// Access check (mode: 0 exists, 2 writable): 0 when allowed, else -1.
int IcmPAccess(const ZOR_UC *path, int mode);
int IcmPRename(const ZOR_UC *from, const ZOR_UC *to);  // 0 or -1
void IcmPUnlink(const ZOR_UC *path);
// 1 when path is a symbolic link whose target (at most size - 1 characters)
// was read into target; 0 otherwise (no such file, no link, unreadable).
int IcmPReadLink(const ZOR_UC *path, ZOR_UC *target, size_t size);
// Size of the file at path, -1 when stat fails.
long IcmPFileSize(const ZOR_UC *path);
// Calls each(name) for every entry of the folder; -1 when it cannot be
// opened, else 0.
int IcmPScanDir(const ZOR_UC *dir, const std::function<void(const ZOR_UC *)> &each);
int IcmPTruncate(FILE *stream);  // 0 or -1
int IcmPGetPid(void);
void IcmPSleepSeconds(int seconds);
