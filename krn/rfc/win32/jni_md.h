// Machine-dependent part of the JNI header for 64-bit Windows: exports are
// marked for the DLL's export table, calls use the platform's convention
// (the only one on x64), and jint is a long, which is 32 bits there.
#ifndef ZOR_WIN32_JNI_MD_H
#define ZOR_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
