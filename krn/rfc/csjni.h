// The exported functions of com.zor.conn.rfc.engine.Compress (JNI names
// Java_com_zor_conn_rfc_engine_Compress_<method>): the contract Java sees.
//
// Each export returns an int. 0 is success; a stream function's negative
// code passes through where a stream start failed; a Java argument that
// cannot be used gives CS_JNI_E_ARRAY (-1), or CS_JNI_E_INIT_ARRAY (1)
// from CsRInitCompress: the connector's Java code compares with exactly
// these values. One error line in the library trace says which check
// refused the call (a null array, a piece outside its array or the native
// buffer, a short array or result, a failed copy).
//
//   CsRGetHandle()                  a handle 302..799, or CS_E_NO_FREE_HANDLE,
//                                   CS_E_NO_MEMORY, CS_E_LOCK_ENTER,
//                                   CS_E_LOCK_LEAVE
//   CsRCloseHandle(h)               CS_OK, CS_E_INVALID_HANDLE (not in use,
//                                   or not a handle Java can hold),
//                                   CS_E_LOCK_ENTER, CS_E_LOCK_LEAVE
//   CsRInitCompress(h, out, sumlen) CS_OK (out[0..7] holds the header), the
//                                   start's code, or CS_JNI_E_INIT_ARRAY (out
//                                   null, shorter than the 8-byte header, or
//                                   not copied)
//   CsRCompress(h, sumlen, in, inOff, inLen, out, outOff, outLen, option, res)
//   CsRDecompress(h, in, inOff, inLen, out, outLen, option, res)
//                                   CS_OK once res = {read, written, stream
//                                   code} is filled (also for a negative
//                                   stream code), or CS_JNI_E_ARRAY (an array
//                                   null, an offset or length negative, a
//                                   piece outside its array or the native
//                                   buffer of 4128 plain or 2080 compressed
//                                   bytes, res null or shorter than 3, or a
//                                   copy failed)
//   CsRInitDecompress(h, in)        CS_OK, the start's code, or
//                                   CS_JNI_E_ARRAY (in null, shorter than the
//                                   8-byte header, or not copied)
//
// A call refused for its arguments has not run any stream function; a copy
// back that fails comes after it.
#pragma once

enum : int {
  CS_JNI_E_ARRAY = -1,      // an array argument cannot be used
  CS_JNI_E_INIT_ARRAY = 1,  // CsRInitCompress: out cannot be used
};
