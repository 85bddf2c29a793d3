// Continuous local time: local time that never runs backwards. When daylight
// saving time ends and the platform's clock repeats an hour, these functions
// let the local clock run at half speed through the twice as long window
// around the switch instead, so that time stamps of traces and error
// information keep their order. A forward switch jumps like the platform.
//
// The answers come from a table of the time zone's intervals (from 1900
// until five years ahead) built once per process on the first conversion,
// under std::call_once, so concurrent first calls are safe. After that every
// conversion is a binary search and one UTC breakdown.
//
// Modes (PPCurrent): 1 "on" continuous time from the table (the default and,
// since nothing installs a parameter reader, the mode of this system);
// 2 "old" the older double-interval method; 3 "off" the platform's local
// time; 4 "utc" UTC for localtime_cont_r.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// One interval of the time zone: seconds since the epoch, both ends
// inclusive; offset = UTC minus local time in seconds (-3600 one hour east).
struct CLT_ZONE_ROW {
  int64_t start;
  int64_t end;
  int64_t offset;
  int isDst;
};

// Mode words: the decided mode (0 until the first call decides it) and the
// copy refreshed after every call.
extern int PPCurrent;
extern int PPBuffer;

// The interval table, read-only once built; rows in time order, adjacent,
// the first starting at ContLoctLowTime, the last ending at ContLoctHighTime.
extern CLT_ZONE_ROW *cltZoneMap;
extern int cltZoneMapTop;   // rows in use
extern int cltZoneMapSize;  // capacity (200 static rows, grows by 3/2 on heap)
extern int64_t ContLoctLowTime;
extern int64_t ContLoctHighTime;

// Local time of *t by the current mode into *tm. Returns tm; null when tm is
// null or the platform refuses the conversion (mode 2 then sets errno
// ERANGE). A null t gives an all-zero tm. Thread-safe.
struct tm *localtime_cont_r(const time_t *t, struct tm *tm);

// As localtime_cont_r into the calling thread's struct tm, valid until its
// next call (and after the thread ended, until another thread's call).
struct tm *localtime_cont(const time_t *t);

// Inverse of localtime_cont_r in mode 1 (the platform's mktime otherwise,
// adjusted inside a doubled interval in mode 2). Thread-safe in mode 1.
time_t mktime_cont(struct tm *tm);

// asctime_r text ("Sun Oct 27 02:30:00 2024\n") of localtime_cont_r into buf
// (at least 26 characters); null when the conversion failed. ctime_cont uses
// the calling thread's buffer, kept as localtime_cont keeps its result.
char *ctime_cont_r(const time_t *t, char *buf);
char *ctime_cont(const time_t *t);

// The mode-1 conversion itself. Returns tm (null for null tm).
struct tm *ContLoctLocaltimeCont_R(const time_t *t, struct tm *tm);

// Offset (UTC minus local, seconds) of the row that holds t (t = 0: now);
// 0 when the table is empty.
long ContLoctGetTimeZoneOffset(time_t t);

// Index of the row holding t, or -1 for an empty table.
int ContLoctGetTimezoneIndex(time_t t);

// "%02d.%02d.%4d  %02d:%02d:%02d %s" (day, month, year, time, "dst" /
// "non dst" / "dst not def") into buf (at least 40 characters); "NULL" for a
// null tm; returns buf, null for a null buf.
char *ContLoctGetAscTime(const struct tm *tm, char *buf);

// a minus b in seconds, from year, day of year, hour, minute and second.
long ContLoctTmDiff(const struct tm *a, const struct tm *b);

// Parameter reader: profile-parameter name -> value or null.
typedef const char *(*CONTLOCT_PARAM_FUNC)(const char *name);
// Clears both mode words, registers the reader and converts the current
// time once (which decides the mode from "zdate/DSTswitch_contloctime").
void ContLoct_Init(CONTLOCT_PARAM_FUNC reader);

// Trace of this module: a printf-style function and its handle; a line is
// written only when both are set and the level asks for it (default 1).
typedef int (*CONTLOCT_TRC_FUNC)(FILE *handle, const char *fmt, ...);
void ContLoctRegisterTrace(CONTLOCT_TRC_FUNC func, FILE *handle);
void ContLoctSetTraceLevel(int level);

// Mode administration: the mode's text ("on", "old", "off", "utc") in a
// process-wide buffer; set from a text (null or "on" 1, "off" 3, "old" 2,
// "utc" 4) -> 0, any other text sets mode 4 and returns 1; test -> 0.
const char *abGet_contloctime();
int abSet_contloctime(void *ignored, const char *value);
int abTest_contloctime();

// Mode 2: 1 when t lies in a doubled interval around a backward switch
// (start and end of the interval returned when the pointers are given),
// 0 when not, -1 when the platform cannot convert.
int IsDoubleInterval(time_t t);
int IsDoubleInterval_GetInterval(time_t t, time_t *start, time_t *end);

// The C library's reentrant conversions.
struct tm *R_gmtime(const time_t *t, struct tm *tm);
struct tm *R_localtime(const time_t *t, struct tm *tm);
