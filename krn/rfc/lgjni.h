// The exported functions of com.zor.conn.rfc.driver.LG (JNI names
// Java_com_zor_conn_rfc_driver_LG_<method>) and their native halves, which
// take plain native values so that they run without a JVM too.
//
//   nativeGet_1MS(group, mshost, msserv, byte[] addr, int[] port)
//   nativeGet_1MS_1SNC(group, mshost, msserv, String unused, byte[] sncname,
//                      byte[] addr, int[] port)
//        the address as UTF-8 in the first 100 bytes of addr (zero filled),
//        the port in port[0] (0..65535), the SNC name's bytes (no NUL) at the
//        start of sncname
//   nativeLgApplSrvInfo(mshost, msserv, Object[2] result)
//        result[0]: groups x 5 x {key, value}; result[1]: servers x 7 x
//        {key, value}
//
// Results: 0; LG_JNI_E_CONV (1) a string or array could not be converted or
// copied, a class reference could not be made or result is not of length
// 2; LG_JNI_E_JAVA (2) a Java exception is pending while the rows are
// built; a negative logon-group code as the lookup returned it (its text is
// recorded for the error call); a positive lookup code c as -1000 - c; a
// failed setting c as 1000 - c (c < 0) or c + 2000.
#pragma once

#include <vector>

#include "krn/lg/lg.h"
#include "zortypes.h"

inline constexpr int LG_JNI_E_CONV = 1;
inline constexpr int LG_JNI_E_JAVA = 2;

// Capacities of the Java strings, characters with the NUL.
inline constexpr int LG_JNI_GROUP_CAP = 100;
inline constexpr int LG_JNI_HOST_CAP = 2049;
inline constexpr int LG_JNI_SERV_CAP = 14;
inline constexpr int LG_JNI_ADDR_UTF8 = 100;
inline constexpr int LG_JNI_SNC_UTF8 = 256;

// What a resolve hands back to Java.
struct LgJniAnswer {
  char addr[LG_JNI_ADDR_UTF8];  // UTF-8, zero filled
  int port;                     // 0..65535
  char snc[LG_JNI_SNC_UTF8];    // UTF-8, NUL-terminated
  int snc_len;                  // bytes before the NUL
};

// The resolve of nativeGet_1MS (with_snc 0) and nativeGet_1MS_1SNC: the
// message-server wait set to 10000 ms, "ANY" and "any" (without SNC) the
// first listed group, the lookup, its error recorded. Serialised on the
// exports' own lock. out is cleared first.
int LgJniGetMs(const ZOR_UC *group, const ZOR_UC *mshost, const ZOR_UC *msserv, int with_snc,
               LgJniAnswer *out);
// The listing of nativeLgApplSrvInfo: copies of the rows taken under the
// logon groups' lock.
int LgJniApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv,
                     std::vector<LG_ASLIST_SNC> *servers, std::vector<LG_CLLIST_SNC> *groups);
// A field of width characters (up to its NUL, which lies within width, or
// the whole width) as Java's modified UTF-8 into out (size bytes,
// terminated): what NewStringUTF may be given. Characters that are all
// bytes forming well-formed UTF-8 (as the message server stores names) keep
// their bytes (a character beyond U+FFFF as its two surrogates); any other
// value is converted from the system characters. A value that does not fit
// gives an empty text, never a cut character.
void LgJniFieldUtf8(const ZOR_UC *field, int width, char *out, int size);
// The mapping of a lookup's result to the export's.
int LgJniMapCode(int rc);
