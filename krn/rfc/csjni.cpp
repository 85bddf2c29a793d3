// The exported functions of com.zor.conn.rfc.engine.Compress. They check
// every Java argument, copy the piece of input into a buffer of the calling
// thread's stack (4128 bytes of plain, 2080 bytes of compressed data), run
// one stream function into the other buffer and copy back the bytes it
// wrote. Nothing is shared between calls, so streams on different handles
// run in parallel.
#include "krn/rfc/csjni.h"

#include <jni.h>

#include "compression/cs.h"
#include "krn/dptrc/dptrc.h"
#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jnigate.h"

namespace {

// The exports' trace lines carry the location of their source by its name.
constexpr const ZOR_UC *kSrc = cU("ploxcs_mt");
#define ZOR_JNI_MODULE "ploxcs_mt"

// Length of a Java array, -1 for null. No exception is left pending.
jsize ArrLen(JNIEnv *env, jarray a) {
  if (!a) return -1;
  return env->GetArrayLength(a);
}

// An error line at the export's line: one for every refused call, saying
// which check refused it.
#define CS_JNI_REFUSED(line, ...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, kSrc, line, DpTrcErr, tf, __VA_ARGS__)

// Whether the array `what` is there; false with an error line when null.
bool ArrGiven(jsize arr_len, const ZOR_UC *what, const ZOR_UC *fn, int line) {
  if (arr_len >= 0) return true;
  CS_JNI_REFUSED(line, cU("PLOX> %s %s is NULL\n"), fn, what);
  return false;
}

// Whether [off, off + len) lies inside both the Java array `what` and the
// native buffer; false with an error line naming the piece when not.
// Offsets and lengths from Java are never used unchecked.
bool InRange(jint off, jint len, jsize arr_len, int buf_len, const ZOR_UC *what, const ZOR_UC *fn,
             int line) {
  int64_t end = static_cast<int64_t>(off) + len;
  if (off >= 0 && len >= 0 && end <= arr_len && end <= buf_len) return true;
  CS_JNI_REFUSED(
      line,
      cU("PLOX> %s %s offset %d length %d outside the array (%d bytes) or the buffer (%d bytes)\n"),
      fn, what, static_cast<int>(off), static_cast<int>(len), static_cast<int>(arr_len), buf_len);
  return false;
}

// Whether the array `what` holds the 8-byte stream header; false with an
// error line when shorter.
bool HoldsHeader(int n, const ZOR_UC *what, const ZOR_UC *fn, int line) {
  if (n >= CS_HEAD_SIZE) return true;
  CS_JNI_REFUSED(line, cU("PLOX> %s %s shorter than the %d-byte header (%d bytes)\n"), fn, what,
                 CS_HEAD_SIZE, n);
  return false;
}

// The int[3] result: false (and an error line at the caller's line) when
// it cannot be had. fn names the export in the line, or is null.
bool ResultUsable(JNIEnv *env, jintArray res, const ZOR_UC *fn, int line) {
  if (!res) {
    if (fn)
      CS_JNI_REFUSED(line, cU("PLOX> %s res_iarr is NULL\n"), fn);
    else
      CS_JNI_REFUSED(line, cU("PLOX> res_iarr is NULL\n"));
    return false;
  }
  if (env->GetArrayLength(res) < 3) {
    if (fn)
      CS_JNI_REFUSED(line, cU("PLOX> %s GetIntArrayElements failed\n"), fn);
    else
      CS_JNI_REFUSED(line, cU("PLOX> GetIntArrayElements failed\n"));
    return false;
  }
  return true;
}

// The piece [off, off + len) of a Java array into dst, or what a stream
// call wrote from dst back into the array at off; the range checks have
// admitted both. Only the piece is copied: a call costs as much as its
// data, not as the arrays around it, and the stream functions write nothing
// behind the bytes they report, so the rest of an output array keeps its
// bytes as a copy of the whole array would have left them. false, with an
// error line at the caller's line, when the JVM raised anything.
bool PieceIn(JNIEnv *env, jbyteArray a, jint off, jint len, ZOR_RAW *dst, const ZOR_UC *fn,
             int line) {
  if (len > 0) env->GetByteArrayRegion(a, off, len, reinterpret_cast<jbyte *>(dst));
  if (!env->ExceptionCheck()) return true;
  CS_JNI_REFUSED(line, cU("PLOX> %s array copy failed\n"), fn);
  return false;
}

bool PieceOut(JNIEnv *env, const ZOR_RAW *src, jint len, jbyteArray a, jint off, const ZOR_UC *fn,
              int line) {
  if (len > 0) env->SetByteArrayRegion(a, off, len, reinterpret_cast<const jbyte *>(src));
  if (!env->ExceptionCheck()) return true;
  CS_JNI_REFUSED(line, cU("PLOX> %s array copy failed\n"), fn);
  return false;
}

// res = {read, written, stream code}; ResultUsable has admitted res.
bool ResultOut(JNIEnv *env, const int *r, jintArray res, const ZOR_UC *fn, int line) {
  env->SetIntArrayRegion(res, 0, 3, reinterpret_cast<const jint *>(r));
  if (!env->ExceptionCheck()) return true;
  CS_JNI_REFUSED(line, cU("PLOX> %s result copy failed\n"), fn);
  return false;
}

// The bytes of a stream call's output that go back to Java: what it
// reports written, never more than the room it was given.
jint Written(int written, jint room) { return written < 0 ? 0 : written < room ? written : room; }

// An export's body behind the gate (JniGuarded): one that throws answers
// CS_E_NO_MEMORY, with an error line naming the export.
template <class Body>
jint CsJniGuarded(const ZOR_UC *fn, Body &&body) noexcept {
  const auto threw = [fn](bool memory) {
    CS_JNI_REFUSED(__LINE__, cU("PLOX> %s failed: %s\n"), fn,
                   memory ? cU("out of memory") : cU("internal error"));
  };
  return JniGuarded(jint{CS_E_NO_MEMORY}, threw, static_cast<Body &&>(body));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRGetHandle(JNIEnv *, jclass) {
  return CsJniGuarded(cU("Java_com_zor_conn_rfc_engine_Compress_CsRGetHandle"), [&]() -> jint {
    int h = 0;
    int rc = CsRGetHandle(&h);
    return rc < 0 ? rc : h;
  });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRCloseHandle(JNIEnv *, jclass,
                                                                            jint handle) {
  return CsJniGuarded(cU("Java_com_zor_conn_rfc_engine_Compress_CsRCloseHandle"), [&]() -> jint {
    // The fixed handles of the older interface serve every user of that
    // interface in the process: Java, which is never given them, may not close
    // them. Numbers outside the table change nothing and are answered as the
    // table answers them.
    if (handle >= CS_HANDLE_BASE && handle < CS_FIRST_HANDLE) return CS_E_INVALID_HANDLE;
    return CsRCloseHandle(handle);
  });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRInitCompress(JNIEnv *env, jclass,
                                                                             jint handle,
                                                                             jbyteArray out,
                                                                             jint sumlen) {
  static const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_engine_Compress_CsRInitCompress");
  return CsJniGuarded(fn, [&]() -> jint {
    ZOR_RAW packed[CS_PACKED_BUF] = {};
    jsize out_arr = ArrLen(env, out);
    if (!ArrGiven(out_arr, cU("out"), fn, __LINE__)) return CS_JNI_E_INIT_ARRAY;
    int n = out_arr < CS_PACKED_BUF ? out_arr : CS_PACKED_BUF;
    if (!HoldsHeader(n, cU("out"), fn, __LINE__)) return CS_JNI_E_INIT_ARRAY;
    if (jBarrToArr(env, out, packed, n) != 0) {
      CS_JNI_REFUSED(__LINE__, cU("PLOX> %s array copy failed\n"), fn);
      return CS_JNI_E_INIT_ARRAY;
    }
    int rc = CsRInitCompress(handle, packed, sumlen, 2 << 4 | CS_LZH);
    if (rc < 0) return rc;
    if (arrToJBarr(packed, n, env, out) != 0) {
      CS_JNI_REFUSED(__LINE__, cU("PLOX> %s array copy failed\n"), fn);
      return CS_JNI_E_INIT_ARRAY;
    }
    return CS_OK;
  });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRCompress(
    JNIEnv *env, jclass, jint handle, jint sumlen, jbyteArray in, jint in_off, jint in_len,
    jbyteArray out, jint out_off, jint out_len, jint option, jintArray res) {
  static const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_engine_Compress_CsRCompress");
  return CsJniGuarded(fn, [&]() -> jint {
    ZOR_RAW plain[CS_PLAIN_BUF];
    ZOR_RAW packed[CS_PACKED_BUF];
    jsize in_arr = ArrLen(env, in), out_arr = ArrLen(env, out);
    if (!ArrGiven(in_arr, cU("in"), fn, __LINE__) || !ArrGiven(out_arr, cU("out"), fn, __LINE__) ||
        !InRange(in_off, in_len, in_arr, CS_PLAIN_BUF, cU("in"), fn, __LINE__) ||
        !InRange(out_off, out_len, out_arr, CS_PACKED_BUF, cU("out"), fn, __LINE__) ||
        !ResultUsable(env, res, fn, __LINE__) ||
        !PieceIn(env, in, in_off, in_len, plain, fn, __LINE__))
      return CS_JNI_E_ARRAY;
    int r[3] = {0, 0, 0};
    r[2] = CsRCompress(handle, sumlen, plain, in_len, packed, out_len, option, &r[0], &r[1]);
    if (!PieceOut(env, packed, Written(r[1], out_len), out, out_off, fn, __LINE__) ||
        !ResultOut(env, r, res, fn, __LINE__))
      return CS_JNI_E_ARRAY;
    return CS_OK;
  });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRInitDecompress(JNIEnv *env, jclass,
                                                                               jint handle,
                                                                               jbyteArray in) {
  static const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_engine_Compress_CsRInitDecompress");
  return CsJniGuarded(fn, [&]() -> jint {
    ZOR_RAW packed[CS_PACKED_BUF] = {};
    jsize in_arr = ArrLen(env, in);
    if (!ArrGiven(in_arr, cU("in"), fn, __LINE__)) return CS_JNI_E_ARRAY;
    int n = in_arr < CS_PACKED_BUF ? in_arr : CS_PACKED_BUF;
    // The stream header must come from the Java array, not from a blank buffer.
    if (!HoldsHeader(n, cU("in"), fn, __LINE__)) return CS_JNI_E_ARRAY;
    if (jBarrToArr(env, in, packed, n) != 0) {
      CS_JNI_REFUSED(__LINE__, cU("PLOX> %s array copy failed\n"), fn);
      return CS_JNI_E_ARRAY;
    }
    int rc = CsRInitDecompress(handle, packed);
    if (rc != CS_OK) {
      DPTRC(DPTRC_FLOW, tf, cU("PLOX> %s CsRInitDecompress failed (%d)\n"), fn, rc);
      return rc;
    }
    if (arrToJBarr(packed, n, env, in) != 0) {
      CS_JNI_REFUSED(__LINE__, cU("PLOX> %s array copy failed\n"), fn);
      return CS_JNI_E_ARRAY;
    }
    return CS_OK;
  });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_engine_Compress_CsRDecompress(
    JNIEnv *env, jclass, jint handle, jbyteArray in, jint in_off, jint in_len, jbyteArray out,
    jint out_len, jint option, jintArray res) {
  static const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_engine_Compress_CsRDecompress");
  return CsJniGuarded(fn, [&]() -> jint {
    ZOR_RAW packed[CS_PACKED_BUF];
    ZOR_RAW plain[CS_PLAIN_BUF];
    jsize in_arr = ArrLen(env, in), out_arr = ArrLen(env, out);
    // res is checked before the stream step, so that no decompressed data is
    // lost to a result array that cannot take its counts.
    if (!ArrGiven(in_arr, cU("in"), fn, __LINE__) || !ArrGiven(out_arr, cU("out"), fn, __LINE__) ||
        !InRange(in_off, in_len, in_arr, CS_PACKED_BUF, cU("in"), fn, __LINE__) ||
        !InRange(0, out_len, out_arr, CS_PLAIN_BUF, cU("out"), fn, __LINE__) ||
        !ResultUsable(env, res, nullptr, __LINE__) ||
        !PieceIn(env, in, in_off, in_len, packed, fn, __LINE__))
      return CS_JNI_E_ARRAY;
    int r[3] = {0, 0, 0};
    r[2] = CsRDecompress(handle, packed, in_len, plain, out_len, option, &r[0], &r[1]);
    if (!ResultOut(env, r, res, fn, __LINE__) ||
        !PieceOut(env, plain, Written(r[1], out_len), out, 0, fn, __LINE__))
      return CS_JNI_E_ARRAY;
    return CS_OK;
  });
}

}  // extern "C"
