// The exported functions of com.zor.conn.rfc.engine.Compress (JNI names
// Java_com_zor_conn_rfc_engine_Compress_<method>): the contract Java sees.
//
// Each export returns an int. 0 is success; the stream layer's codes
// (CS_* in compression/cs.h) pass through where a stream function failed;
// a Java argument that cannot be used gets one of the export layer's own
// codes below, which lie outside the stream layer's range, so that Java can
// tell a bad argument from a stream result (1 is the end of a stream there).
//
//   CsRGetHandle()                  a handle 302..799, or CS_E_NO_FREE_HANDLE,
//                                   CS_E_NO_MEMORY, CS_E_LOCK_ENTER,
//                                   CS_E_LOCK_LEAVE
//   CsRCloseHandle(h)               CS_OK, CS_E_INVALID_HANDLE (not in use,
//                                   or not a handle Java can hold),
//                                   CS_E_LOCK_ENTER, CS_E_LOCK_LEAVE
//   CsRInitCompress(h, out, sumlen) CS_OK (out[0..7] holds the header),
//                                   CS_JNI_E_NULL_ARRAY, CS_E_OUT_BUFFER_LEN
//                                   (out shorter than 8 bytes),
//                                   CS_JNI_E_COPY, or the start's code
//   CsRCompress(h, sumlen, in, inOff, inLen, out, outOff, outLen, option, res)
//   CsRDecompress(h, in, inOff, inLen, out, outLen, option, res)
//                                   CS_OK once res = {read, written, stream
//                                   code} is filled (also for a negative
//                                   stream code), CS_JNI_E_NULL_ARRAY,
//                                   CS_JNI_E_RANGE, CS_JNI_E_RESULT,
//                                   CS_JNI_E_COPY
//   CsRInitDecompress(h, in)        CS_OK, CS_JNI_E_NULL_ARRAY,
//                                   CS_E_IN_BUFFER_LEN (in shorter than 8
//                                   bytes), CS_JNI_E_COPY, or the start's code
//
// A call refused with an export code has not run any stream function.
#pragma once

enum : int {
  CS_JNI_E_NULL_ARRAY = -201,  // a byte array argument is null
  CS_JNI_E_RANGE = -202,       // offset or length negative, or the piece lies
                               // outside the array or the native buffer
                               // (4128 plain, 2080 compressed bytes)
  CS_JNI_E_RESULT = -203,      // the result array is null or shorter than 3
  CS_JNI_E_COPY = -204,        // an array could not be copied
};
