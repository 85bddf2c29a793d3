// Java marshalling: copying Java strings and arrays to and from bounded
// native buffers for every exported function (CpicDriver, LG, Compress).
//
// Contract shared by all functions here:
// - `file` and `line` name the exported function that called; every trace
//   line a function writes carries them, so a failure in the library trace
//   points at the export, not at this module. Use the macros at the bottom
//   to pass __FILE__ and __LINE__.
// - None of them raises, clears or leaves behind a Java exception of its
//   own making; failures are reported by the result and a line in the
//   library trace (`tf` at `ct_level`).
// - Every length that comes from the caller is checked against the native
//   buffer and the Java array before anything is copied: a negative length
//   or capacity is refused with the function's error result and nothing is
//   copied; otherwise the smaller of the two lengths is copied.
// - No state is kept; each function runs on the calling thread with the
//   calling thread's JNIEnv. No heap memory is used.
// - Strings cross as Java's modified UTF-8 and are held natively in the
//   system character set (the process code page in this build). A capacity
//   counts native characters including the terminating NUL.
#pragma once

#include <jni.h>

#include "zortypes.h"

// Results of the marshalling functions. JMARSH_TOOLONG and JMARSH_CONV_INVAL
// carry the values of the code-page converter's codes, which the string
// conversion passes on.
constexpr int JMARSH_OK = 0;  // copied
constexpr int JMARSH_EREFUSED =
    1;  // refused: null env or argument, bad length, nothing from the JVM
constexpr int JMARSH_CONV_INVAL = 16;  // converter: no room at all (capacity or size below 1)
constexpr int JMARSH_TOOLONG = 32;     // converter: the string does not fit its native buffer

// Copies the Java string `str` into `dst` (capacity characters including
// the NUL; the result is always terminated when capacity >= 1).
// Returns JMARSH_OK; JMARSH_EREFUSED when env or str is null, capacity < 1,
// or the string's characters cannot be had; JMARSH_TOOLONG when the string
// does not fit: the converted beginning stays in dst, but callers must
// treat the call as failed and never act on the cut string.
int jStrToUcs_ex(JNIEnv *env, jstring str, ZOR_UC *dst, int capacity, const char *file, int line);

// Makes a new Java string (a local reference owned by the caller's frame)
// from the NUL-terminated native text `str`. A null `str` gives an empty
// string. Returns null when env is null, the text's UTF-8 form needs more
// than 2047 bytes, or the JVM cannot make the string (then the JVM's
// OutOfMemoryError is pending, as NewStringUTF leaves it).
jstring ucsToJStr_ex(JNIEnv *env, const ZOR_UC *str, const char *file, int line);

// byte[] -> native: copies min(array length, length) bytes from index 0 of
// `src` into `dst` (which holds `length` bytes). Warns in the trace (level
// 1) when the array is longer than `length`. Returns JMARSH_OK, or
// JMARSH_EREFUSED when src or dst is null or length is negative (nothing
// copied).
int jBarrToArr_ex(JNIEnv *env, jbyteArray src, void *dst, int length, const char *file, int line);

// native -> byte[]: copies min(array length, length) bytes of `src` into
// `dst` from index 0. Warns when the array is shorter than `length`.
// Returns JMARSH_OK, or JMARSH_EREFUSED when src or dst is null or length is
// negative.
int arrToJBarr_ex(const void *src, int length, JNIEnv *env, jbyteArray dst, const char *file,
                  int line);

// int[] -> native: copies min(array length, count) ints. Warns when the
// array is longer than `count`. Returns JMARSH_OK, or JMARSH_EREFUSED when
// src or dst is null or count is negative.
int jIarrToArr_ex(JNIEnv *env, jintArray src, int *dst, int count, const char *file, int line);

// native -> int[]: copies min(array length, count) ints. Warns when the
// array is shorter than `count`. Returns JMARSH_OK, or JMARSH_EREFUSED when
// src or dst is null or count is negative.
int arrToJIarr_ex(const int *src, int count, JNIEnv *env, jintArray dst, const char *file,
                  int line);

// Writes a UTF-8 message from the Java side into the library trace, with a
// newline appended. type 0: error line at level >= 1; 1: level >= 1;
// 2: level >= 2; any other: level >= 3. A message that cannot be converted
// is dropped. Not exported; thread-safe through the trace lock.
void kivTrace(int type, const char *utf8_text);

// The forms the exports use. Their lines name the calling line and, as the
// kernel's trace readers know the exports, the export module (not the
// source file): ZOR_JNI_MODULE, a narrow text each calling source defines
// ("plox_mt" for the conversation exports, "ploxcs_mt", "ploxlg_mt").
#define jStrToUcs(env, str, dst, cap) \
  jStrToUcs_ex((env), (str), (dst), (cap), ZOR_JNI_MODULE, __LINE__)
#define ucsToJStr(env, str) ucsToJStr_ex((env), (str), ZOR_JNI_MODULE, __LINE__)
#define jBarrToArr(env, src, dst, len) \
  jBarrToArr_ex((env), (src), (dst), (len), ZOR_JNI_MODULE, __LINE__)
#define arrToJBarr(src, len, env, dst) \
  arrToJBarr_ex((src), (len), (env), (dst), ZOR_JNI_MODULE, __LINE__)
#define jIarrToArr(env, src, dst, cnt) \
  jIarrToArr_ex((env), (src), (dst), (cnt), ZOR_JNI_MODULE, __LINE__)
#define arrToJIarr(src, cnt, env, dst) \
  arrToJIarr_ex((src), (cnt), (env), (dst), ZOR_JNI_MODULE, __LINE__)
