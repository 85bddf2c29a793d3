// The gateway message header: the 80-byte appc_hdr of version 6 that begins
// every request and response between the CPI-C layer and a gateway, the
// 340-byte zor_params block behind an initialisation header, the lengths of
// the older header versions 1 to 5 with the conversion of an outgoing
// header for such a partner, the widening of a short zor_params block that
// an older sender put behind a request, and the copies of blank-padded wire
// fields to and from system text.
//
// Wire rules: every integer of the header and of zor_params is big-endian;
// texts are 8-bit, blank padded and not terminated unless a field says
// otherwise; reserved bytes are zero. The records below are byte arrays
// only, so their layout is the wire's; GwGet16/GwGet32/GwPut16/GwPut32 read
// and write their integers.
//
// Thread safety: every function works on the caller's memory, except the
// scratch rings of GwConvNetToUc/GwConvUcToNet, which belong to the
// calling thread; a text from them stays readable after that thread ended,
// until a later thread's conversions come round to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zortypes.h"

/* ---------------------------------------------------------------- lengths */

inline constexpr int APPC_HDR_VERSION = 6;         // the version this library speaks
inline constexpr int APPC_HDR_LEN = 80;            // length of a version-6 header
inline constexpr int APPC_HDR_MAX_LEN = 138;       // the longest header (version 4)
inline constexpr int GW_ZOR_PARAMS_LEN = 340;      // full zor_params block
inline constexpr int GW_ZOR_PARAMS_TPN_LEN = 64;   // block of SET_TP_NAME
inline constexpr int GW_ZOR_PARAMS_LUN_LEN = 144;  // block of SET_PARTNER_LU_NAME
inline constexpr int GW_ZOR_PARAMS_SEND_LEN = 8;   // block behind ZOR_SEND data
// The most error information a receiver takes from behind a header.
inline constexpr int GW_ERR_INFO_MAX = 500;

/* ----------------------------------------------------------- request codes */

enum : unsigned char {
  F_NO_REQUEST = 0,
  F_INITIALIZE_CONVERSATION = 1,
  F_ACCEPT_CONVERSATION = 3,
  F_ALLOCATE = 5,
  F_SEND_DATA = 7,
  F_ASEND_DATA = 8,
  F_RECEIVE = 9,
  F_ARECEIVE = 10,
  F_DEALLOCATE = 11,
  F_SET_TP_NAME = 13,
  F_SET_PARTNER_LU_NAME = 15,
  F_SET_SECURITY_PASSWORD = 17,
  F_SET_SECURITY_USER_ID = 19,
  F_SET_SECURITY_TYPE = 21,
  F_SET_CONVERSATION_TYPE = 23,
  F_EXTRACT_TP_NAME = 25,
  F_FLUSH = 27,
  F_ZOR_ALLOCATE = 201,
  F_ZOR_INIT = 202,
  F_ZOR_SEND = 203,
  F_AZOR_SEND = 204,
  F_ZOR_SYNC = 205,
  F_ZOR_PING = 206,
  F_ZOR_REGTP = 207,
  F_ZOR_UNREGTP = 208,
  F_ZOR_ACCPTP = 209,
  F_ZOR_UNACCPTP = 210,
  F_ZOR_CANCTP = 211,
  F_ZOR_SET_UID = 212,
  F_ZOR_CANCEL = 213,
  F_ZOR_CANCELED = 214,
};

// Connection protocol codes (byte 2); their texts are the names behind
// "GW_PROTO_". The protocol letters I, E, C, F and R map to INT, EXT, CPIC,
// NE and REG.
enum : unsigned char {
  GW_PROTO_YURTPR = 1,
  GW_PROTO_INT = 2,
  GW_PROTO_EXT = 3,
  GW_PROTO_CPIC = 4,
  GW_PROTO_NE = 6,
  GW_PROTO_REG = 7,
};

// Client information codes.
enum : unsigned char {
  GW_NO_CLIENT_INFO = 0,
  GW_EXTERNAL_CLIENT = 1,  // what this library sends
  GW_DAQ_CLIENT = 2,
};

/* -------------------------------------------------------------- flag bytes */

// Info (byte 30).
enum : unsigned char {
  SYNC_CPIC_FUNCTION = 0x01,      // synchronous request, the gateway answers
  WITH_HOSTADDR = 0x02,           // IPv4 address of the LU in zor_params
  WITH_GW_ZOR_PARAMS_HDR = 0x04,  // a zor_params block follows
  CPIC_SYNC_REQ = 0x08,
  WITH_ERR_INFO = 0x10,  // error information follows a response
  DATA_WITH_TERM_OUTPUT = 0x20,
  DATA_WITH_TERM_INPUT = 0x40,
  DAQ_CPIC_LOGIN_WITH_TERM = 0x80,
};
// Info2 (byte 10).
enum : unsigned char {
  WITH_LONG_LU_NAME = 0x01,
  WITH_LONG_HOSTADDR = 0x02,
  GW_IMMEDIATE = 0x04,
  GW_SNC_ACTIVE = 0x08,
  GW_WAIT_LOOK_UP = 0x10,
  SNC_INIT_PHASE = 0x20,
  GW_STATELESS = 0x40,
  GW_NO_STATE_CHECK = 0x80,
};
// Info3 (byte 16).
enum : unsigned char {
  GW_WITH_CODE_PAGE = 0x01,
  GW_ASYNC_RFC = 0x02,
  GW_CANCEL_HARD = 0x04,
  GW_CANCEL_SOFT = 0x08,
  GW_WITH_GUI_TIMEOUT = 0x10,
  GW_TERMIO_ERROR = 0x20,
  GW_EXTENDED_INIT_OPTIONS = 0x40,
  GW_DIST_TRACE = 0x80,
};
// Info4 (byte 21).
enum : unsigned char { GW_WITH_DBG_CTL = 0x01 };
// Vector (byte 31); bits 0x20, 0x40 and 0x80 have no name.
enum : unsigned char {
  F_V_INITIALIZE_CONVERSATION = 0x01,
  F_V_ALLOCATE = 0x02,
  F_V_SEND_DATA = 0x04,
  F_V_RECEIVE = 0x08,
  F_V_FLUSH = 0x10,
};

/* ----------------------------------------------------------------- records */

// The version-6 header. Versions 1 to 5 share bytes 0..75.
struct appc_hdr {
  unsigned char version;            // 0: header version, 6 (older gateways 1..5)
  unsigned char req_type;           // 1: request code (F_*)
  unsigned char protocol;           // 2: connection protocol code
  unsigned char mode;               // 3: 0 in an initialisation request
  unsigned char uid[2];             // 4: 0xFFFF in an initialisation request
  unsigned char reserved1[2];       // 6
  unsigned char err_info_len[2];    // 8: length of the error information sent behind
  unsigned char info2;              // 10
  unsigned char trace;              // 11: the sender's trace level
  unsigned char reserved2[4];       // 12
  unsigned char info3;              // 16
  unsigned char timeout[4];         // 17: receive timeout, left 0 by this library
  unsigned char info4;              // 21
  unsigned char dt_counter[4];      // 22: distributed-trace counter
  unsigned char zor_params_len[2];  // 26: length of zor_params behind the header
  unsigned char reserved3[2];       // 28
  unsigned char info;               // 30
  unsigned char vector;             // 31
  unsigned char appc_rc[4];         // 32: CPI-C return code of a response
  unsigned char zor_rc[4];          // 36: ZorRc of a response
  unsigned char conv_id[8];         // 40: the gateway's conversation_ID
  unsigned char nparams[28];        // 48: request-specific part
  unsigned char comm_idx[2];        // 76: the sender's conversation slot, 0xFFFF none
  unsigned char conn_idx[2];        // 78: the gateway's connection index, 0xFFFF none
};
static_assert(sizeof(appc_hdr) == APPC_HDR_LEN, "appc_hdr is 80 bytes");
static_assert(offsetof(appc_hdr, timeout) == 17 && offsetof(appc_hdr, dt_counter) == 22);
static_assert(offsetof(appc_hdr, zor_params_len) == 26 && offsetof(appc_hdr, info) == 30);
static_assert(offsetof(appc_hdr, conv_id) == 40 && offsetof(appc_hdr, comm_idx) == 76);

// The distributed-trace record at the start of zor_params (45 bytes).
struct gw_dt_record {
  unsigned char record_type;  // 0
  unsigned char creator[8];   // 1
  unsigned char root_id[16];  // 9
  unsigned char conn_id[16];  // 25
  unsigned char counter[4];   // 41: big-endian
};
static_assert(sizeof(gw_dt_record) == 45);

// The parameter block behind an initialisation header, 340 bytes.
struct zor_params {
  gw_dt_record dt;                     // 0: with Info3 GW_DIST_TRACE
  unsigned char cpic_timeout[4];       // 45: with Info3 GW_EXTENDED_INIT_OPTIONS
  unsigned char keepalive_timeout[4];  // 49
  unsigned char export_trace;          // 53
  unsigned char start_type;            // 54
  unsigned char net_protocol;          // 55: always sent as 0
  unsigned char reserved1[16];         // 56
  unsigned char long_LU_name[128];     // 72: with Info2 WITH_LONG_LU_NAME, NUL-terminated
  unsigned char lu_addr[16];           // 200: with Info2 WITH_LONG_HOSTADDR
  unsigned char user[12];              // 216: USER or "?", blank padded
  unsigned char reserved2[40];         // 228
  unsigned char lu_ipv4[4];            // 268: with Info WITH_HOSTADDR
  unsigned char reserved3[4];          // 272
  unsigned char long_TP_name[64];      // 276: NUL-terminated
};
static_assert(sizeof(zor_params) == GW_ZOR_PARAMS_LEN, "zor_params is 340 bytes");
static_assert(offsetof(zor_params, long_LU_name) == 72 && offsetof(zor_params, user) == 216);
static_assert(offsetof(zor_params, lu_ipv4) == 268 && offsetof(zor_params, long_TP_name) == 276);

// Extended initialisation options as a caller passes them; the wire keeps
// both timeouts as 32-bit values and the low byte of the other two.
struct init_opt {
  int cpic_timeout;
  int keepalive_timeout;
  unsigned char export_trace;
  int start_type;
  unsigned char net_protocol;  // overwritten with 0 before sending
};

// Writes the options into their place in zor_params (net_protocol as 0).
void GwPutInitOpt(zor_params *params, const init_opt *options);

/* ------------------------------------------------------ big-endian fields */

inline unsigned GwGet16(const unsigned char *p) { return (unsigned{p[0]} << 8) | p[1]; }
inline uint32_t GwGet32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void GwPut16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void GwPut32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

/* ------------------------------------------------------ the header's home */

// Where each header field stands: the one place that knows the layout.
// Everything else reads and writes a header through GwHdrView below.
enum class GwHdrAt : int {
  version = offsetof(appc_hdr, version),
  req_type = offsetof(appc_hdr, req_type),
  protocol = offsetof(appc_hdr, protocol),
  mode = offsetof(appc_hdr, mode),
  uid = offsetof(appc_hdr, uid),
  err_info_len = offsetof(appc_hdr, err_info_len),
  info2 = offsetof(appc_hdr, info2),
  trace = offsetof(appc_hdr, trace),
  info3 = offsetof(appc_hdr, info3),
  timeout = offsetof(appc_hdr, timeout),
  info4 = offsetof(appc_hdr, info4),
  dt_counter = offsetof(appc_hdr, dt_counter),
  zor_params_len = offsetof(appc_hdr, zor_params_len),
  info = offsetof(appc_hdr, info),
  vector = offsetof(appc_hdr, vector),
  appc_rc = offsetof(appc_hdr, appc_rc),
  zor_rc = offsetof(appc_hdr, zor_rc),
  conv_id = offsetof(appc_hdr, conv_id),
  comm_idx = offsetof(appc_hdr, comm_idx),
  conn_idx = offsetof(appc_hdr, conn_idx),
  // The request-specific part (nparams), by request:
  length = offsetof(appc_hdr, nparams),                // u32: send length of a data request,
                                                       // requested length of a receive, the
                                                       // value of SET_SECURITY_TYPE and
                                                       // SET_CONVERSATION_TYPE
  name = offsetof(appc_hdr, nparams),                  // text: destination (initialisation),
                                                       // name of SET_TP_NAME and
                                                       // SET_PARTNER_LU_NAME, user id and
                                                       // password of SET_SECURITY_*
  new_uid = offsetof(appc_hdr, nparams),               // u16 of ZOR_SET_UID
  new_mode = offsetof(appc_hdr, nparams) + 2,          // byte of ZOR_SET_UID
  data_received = offsetof(appc_hdr, nparams) + 4,     // u32 of a receive's answer; an
                                                       // answer to a send: request to send
  name_len = offsetof(appc_hdr, nparams) + 8,          // u32: length of SET_TP_NAME's,
                                                       // SET_PARTNER_LU_NAME's and the
                                                       // password's name
  rcv_length = offsetof(appc_hdr, nparams) + 8,        // u32 of a receive's answer
  lu = offsetof(appc_hdr, nparams) + 8,                // 8 characters: LU (initialisation)
  user_len = offsetof(appc_hdr, nparams) + 12,         // u32: length of SET_SECURITY_USER_ID's
  status_received = offsetof(appc_hdr, nparams) + 12,  // u32 of a receive's answer
  lu_addr = offsetof(appc_hdr, nparams) + 12,          // SET_PARTNER_LU_NAME's address: 4
                                                       // bytes (Info WITH_HOSTADDR) or 16
                                                       // (Info2 WITH_LONG_HOSTADDR)
  tp = offsetof(appc_hdr, nparams) + 16,               // 8 characters: TP (initialisation)
  rts = offsetof(appc_hdr, nparams) + 16,              // u32 of a receive's answer
  cli_info_answer = offsetof(appc_hdr, nparams) + 20,  // byte of ACCEPT_CONVERSATION's answer
  rem_codepage = offsetof(appc_hdr, nparams) + 21,     // 4 characters of an answer with
                                                       // Info3 GW_WITH_CODE_PAGE
  conv_type = offsetof(appc_hdr, nparams) + 24,        // character (initialisation)
  cli_info = offsetof(appc_hdr, nparams) + 25,         // byte (initialisation)
};
static_assert(static_cast<int>(GwHdrAt::length) == 48 && static_cast<int>(GwHdrAt::rts) == 64);
static_assert(static_cast<int>(GwHdrAt::rem_codepage) == 69 &&
              static_cast<int>(GwHdrAt::cli_info) == 73);

// Typed access to the version-6 header at a buffer (at least APPC_HDR_LEN
// bytes; integers big-endian). GwHdrView writes, GwHdrRead only reads.
template <class Byte>
class GwHdrT {
 public:
  explicit GwHdrT(Byte *header) : h_(header) {}
  Byte *Raw() const { return h_; }
  Byte *At(GwHdrAt at) const { return h_ + static_cast<int>(at); }

  unsigned Byte1(GwHdrAt at) const { return *At(at); }
  unsigned U16(GwHdrAt at) const { return GwGet16(At(at)); }
  uint32_t U32(GwHdrAt at) const { return GwGet32(At(at)); }
  int32_t S32(GwHdrAt at) const { return static_cast<int32_t>(U32(at)); }

  unsigned Version() const { return Byte1(GwHdrAt::version); }
  unsigned Request() const { return Byte1(GwHdrAt::req_type); }
  unsigned Protocol() const { return Byte1(GwHdrAt::protocol); }
  unsigned Info() const { return Byte1(GwHdrAt::info); }
  unsigned Info2() const { return Byte1(GwHdrAt::info2); }
  unsigned Info3() const { return Byte1(GwHdrAt::info3); }
  unsigned Info4() const { return Byte1(GwHdrAt::info4); }
  unsigned Vector() const { return Byte1(GwHdrAt::vector); }
  unsigned Trace() const { return Byte1(GwHdrAt::trace); }
  int32_t AppcRc() const { return S32(GwHdrAt::appc_rc); }
  int32_t ZorRc() const { return S32(GwHdrAt::zor_rc); }
  int32_t SendLength() const { return S32(GwHdrAt::length); }
  uint32_t DtCounter() const { return U32(GwHdrAt::dt_counter); }
  unsigned ParamsLen() const { return U16(GwHdrAt::zor_params_len); }
  unsigned ConnIdx() const { return U16(GwHdrAt::conn_idx); }
  const char *ConvId() const { return reinterpret_cast<const char *>(At(GwHdrAt::conv_id)); }

  // Writers (GwHdrView only).
  void Set(GwHdrAt at, unsigned v) const requires(!std::is_const_v<Byte>) {
    *At(at) = static_cast<unsigned char>(v);
  }
  void Add(GwHdrAt at, unsigned bits) const requires(!std::is_const_v<Byte>) {
    *At(at) = static_cast<unsigned char>(*At(at) | bits);
  }
  void Set16(GwHdrAt at, unsigned v) const requires(!std::is_const_v<Byte>) { GwPut16(At(at), v); }
  void Set32(GwHdrAt at, uint32_t v) const requires(!std::is_const_v<Byte>) { GwPut32(At(at), v); }
  void SetVersion(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::version, v); }
  void SetRequest(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::req_type, v); }
  void SetProtocol(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::protocol, v); }
  void SetInfo(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::info, v); }
  void SetInfo2(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::info2, v); }
  void SetInfo3(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::info3, v); }
  void SetVector(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::vector, v); }
  void SetTrace(unsigned v) const requires(!std::is_const_v<Byte>) { Set(GwHdrAt::trace, v); }
  void AddInfo(unsigned bits) const requires(!std::is_const_v<Byte>) { Add(GwHdrAt::info, bits); }
  void AddInfo2(unsigned bits) const requires(!std::is_const_v<Byte>) { Add(GwHdrAt::info2, bits); }
  void AddInfo3(unsigned bits) const requires(!std::is_const_v<Byte>) { Add(GwHdrAt::info3, bits); }
  void AddVector(unsigned bits) const requires(!std::is_const_v<Byte>) {
    Add(GwHdrAt::vector, bits);
  }
  void SetUid(unsigned v) const requires(!std::is_const_v<Byte>) { Set16(GwHdrAt::uid, v); }
  void SetErrInfoLen(unsigned v) const requires(!std::is_const_v<Byte>) {
    Set16(GwHdrAt::err_info_len, v);
  }
  void SetDtCounter(uint32_t v) const requires(!std::is_const_v<Byte>) {
    Set32(GwHdrAt::dt_counter, v);
  }
  void SetParamsLen(unsigned v) const requires(!std::is_const_v<Byte>) {
    Set16(GwHdrAt::zor_params_len, v);
  }
  void SetAppcRc(uint32_t v) const requires(!std::is_const_v<Byte>) { Set32(GwHdrAt::appc_rc, v); }
  void SetZorRc(uint32_t v) const requires(!std::is_const_v<Byte>) { Set32(GwHdrAt::zor_rc, v); }
  void SetSendLength(uint32_t v) const requires(!std::is_const_v<Byte>) {
    Set32(GwHdrAt::length, v);
  }
  void SetCommIdx(unsigned v) const requires(!std::is_const_v<Byte>) {
    Set16(GwHdrAt::comm_idx, v);
  }
  void SetConnIdx(unsigned v) const requires(!std::is_const_v<Byte>) {
    Set16(GwHdrAt::conn_idx, v);
  }
  void SetConvId(const char *id) const requires(!std::is_const_v<Byte>) {
    std::memcpy(At(GwHdrAt::conv_id), id, 8);
  }

 private:
  Byte *h_;
};
using GwHdrView = GwHdrT<unsigned char>;
using GwHdrRead = GwHdrT<const unsigned char>;

// Where each zor_params field stands that a request carries beyond its
// header (offsets into the block).
enum class GwParamsAt : int {
  long_lu_name = offsetof(zor_params, long_LU_name),
  lu_addr = offsetof(zor_params, lu_addr),
  lu_ipv4 = offsetof(zor_params, lu_ipv4),
  user = offsetof(zor_params, user),
  long_tp_name = offsetof(zor_params, long_TP_name),
  // The 8-byte block behind ZOR_SEND data: send length, requested length.
  send_length = 0,
  req_length = 4,
  // ZOR_INIT with SNC in the full block: user id (12 characters) and its
  // length, then the same two lengths.
  init_user = 240,
  init_user_len = 252,
  init_send_length = 260,
  init_req_length = 264,
};
inline unsigned char *GwParamsField(unsigned char *params, GwParamsAt at) {
  return params + static_cast<int>(at);
}
inline const unsigned char *GwParamsField(const unsigned char *params, GwParamsAt at) {
  return params + static_cast<int>(at);
}

/* ------------------------------------------------------- the request table */

// What the traces show of a request's header beyond the lines every header
// gets, and of its answer. Both header traces (the conversation's in
// krn/cpic, the gateway's in gwtrc.cpp) read these from the table.
enum class GwReqLines : unsigned char {
  none,
  names,        // DEST, LU, TP, conversation type, client information
  send_length,  // the length field under the row's label (and the ZOR_SEND block)
  number,       // the length field under the row's label
  name,         // the name field under the row's label, its length under len_label
  user,         // the user id and its length (SecUsrLn), empty for length 0
  new_uid,      // new UID and mode
};
enum class GwAnsLines : unsigned char {
  none,
  req_to_send,       // the answer to a send: its request to send
  receive,           // data received, length, status received, request to send
  accept,            // client information, then as receive
  receive_if_asked,  // as receive when the vector asked for a receive
};

// What the gateway's request trace shows of the parameter block behind a
// request (Info WITH_GW_ZOR_PARAMS_HDR).
enum class GwParamsLines : unsigned char {
  none,
  long_names,  // the long TP name, and the long LU name with Info2 WITH_LONG_LU_NAME
  long_tp,     // the block is the long TP name (64 characters)
  long_lu,     // the block is the long LU name (128 characters)
  init,        // the SNC user id and its length, the lengths the vector asks for, long names
  send_block,  // the send and requested lengths that the vector asks for
};

// One row per request code.
struct GwRequestRow {
  unsigned char code;
  const ZOR_UC *name;  // as GwFuncName shows it
  int params_len;      // full zor_params block behind it (WITH_GW_ZOR_PARAMS_HDR)
  GwReqLines request;
  GwAnsLines answer;
  const ZOR_UC *label;      // of the number or name a request shows
  const ZOR_UC *len_label;  // of a name's length
  GwHdrAt len_at;           // where that length stands
  GwParamsLines params;     // of the block behind it
};

// The row of a request code, or null for a code without one.
const GwRequestRow *GwRequestRowOf(int code);
// The full zor_params length of a request (GW_ZOR_PARAMS_LEN for a code
// without a row).
int GwRequestParamsLen(int code);

/* ---------------------------------------------------------------- versions */

// Header length of a version: 1 -> 76, 2 and 3 -> 100, 4 -> 138, 5 -> 78,
// 6 -> 80; 0 and every version above 6 -> 0. GwHdrLen reads the version
// from the header's first byte (null header: 0).
int GwHdrLen2(int version);
int GwHdrLen(const void *header);

// Converts an outgoing header, built as version 6, into partnerVersion in
// place and returns its new start; *totalLength (the message with the
// header) changes by the difference of the lengths. A shorter header keeps
// its first bytes and ends where the old one ended; a longer one starts
// (new - old) bytes earlier, which the sender reserved, and is zero-filled
// behind the old bytes. The data behind the header do not move. When the
// version byte already is partnerVersion, or either version has no length,
// the header is returned unchanged (nothing converted for a version the
// table does not know).
unsigned char *GwOutCheck(unsigned char *header, int partnerVersion, int *totalLength);

// Results of GwCheckReceivedZorParams.
inline constexpr int GW_HDR_OK = 0;
inline constexpr int GW_HDR_EREFUSED = -1;

// On a received request (header at message, *messageLength bytes in all)
// whose Info has WITH_GW_ZOR_PARAMS_HDR: the length of its zor_params
// block, which ends the message, into *paramsLength, widening a block that
// is shorter than its request's full size (older senders) to that size:
// the block moves to the end of the full-size block, the bytes in front
// are zeroed, *messageLength and zor_params_len grow. The buffer at
// message must hold *messageLength + GW_ZOR_PARAMS_LEN bytes. Info without
// the bit: *paramsLength 0, GW_HDR_OK. Refused (GW_HDR_EREFUSED, nothing
// moved, *paramsLength 0, a trace line): a header version without a
// length, a message shorter than its header, or a block longer than the
// bytes behind the header or than its request's full size.
int GwCheckReceivedZorParams(unsigned char *message, int *messageLength, int *paramsLength);

/* ------------------------------------------------------------ field copies */

// Copy a wire field into system text (GwCpyNetToUc) and back
// (GwCpyUcToNet). The field is srcLen characters; with terminate or
// stopAtBlank it ends before its first NUL (with stopAtBlank also before
// its first blank). terminate: at most dstSize - 1 characters and a NUL;
// otherwise at most dstSize and no NUL. GwCpyUcToNet with neither flag pads
// dst with blanks to dstSize. *dstLen (optional): characters placed; for
// GwCpyUcToNet with terminate including the NUL, for GwCpyNetToUc without
// terminate not counting a final NUL. In the 16-bit build each byte is one
// character of 0..255 and a character above 255 becomes "#". Return 0.
int GwCpyNetToUc(ZOR_UC *dst, int *dstLen, int dstSize, const char *src, int srcLen, int terminate,
                 int stopAtBlank);
int GwCpyUcToNet(char *dst, int *dstLen, int dstSize, const ZOR_UC *src, int srcLen, int terminate,
                 int stopAtBlank);

// The same copies of count characters into a scratch buffer of the calling
// thread's ring of ten; the result stays valid for the thread's next nine
// calls of the same function (trace output only). An empty text when memory
// is short. The result is always terminated right behind what was placed
// (count + 1 characters at most), so a "%s" never runs past it even without
// terminate; GwConvUcToNet with neither flag pads to count + 1.
const ZOR_UC *GwConvNetToUc(const char *src, int count, int terminate, int stopAtBlank);
const char *GwConvUcToNet(const ZOR_UC *src, int count, int terminate, int stopAtBlank);

// Printable conversation_ID: with out, the 8 bytes are copied there (no
// terminator) and out is returned; without, a scratch buffer of
// GwConvNetToUc holding them, terminated, is returned.
const ZOR_UC *ZOR_CMPRCONVID(const char *convId, ZOR_UC *out);
