// The exported functions of com.zor.conn.rfc.driver.CpicDriver (JNI names
// Java_com_zor_conn_rfc_driver_CpicDriver_<method>) and what they share.
// No export throws; every result is a code or a plain value (see the Java
// class for each method's contract).
#pragma once

#include <jni.h>

#include "krn/dptrc/dptrc.h"
#include "zortypes.h"

#define JNI_FN(name) Java_com_zor_conn_rfc_driver_CpicDriver_##name

// Error lines of the exports: in the library trace, located in "plox_mt".
#define PLOX_SRC cU("plox_mt")
#define PLOX_ERR(...) DPTRC_LOC_AT(ct_level >= DPTRC_ERR, PLOX_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

// Copies the Java conversation id into out. 0; 1 when env or id is null, id
// is not a byte[8], or the copy failed: traced as a pinning failure of fn,
// and the caller returns its pinning-failure result without calling CPI-C.
int CpicJniConvId(JNIEnv* env, jbyteArray id, char out[8], const ZOR_UC* fn);
