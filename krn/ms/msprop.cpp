// Property and counter requests: the services, alternative addresses, text
// and release information of a client, the message server's own profile
// values, and the counters the message server keeps for its clients.
// Every reader takes only what the reply holds.
#include <algorithm>
#include <cstring>

#include "flat/pfint.h"
#include "include/zorresult.h"
#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// The property head fills bytes 0 to 47, so a property's own data starts at 48, both in a request
// and in its reply.
constexpr int kHead = 48;
// The older text request is the 48 bytes before the text plus the 512 of the text area, which
// gives 560.
constexpr int kTextMax = 512, kPlainTextLen = 560;
// The 70 bytes are the head of 48, a release of 10 characters and three numbers of 4 bytes. The
// same length serves as the least a release reply must have.
constexpr int kReleaseLen = 10, kReleaseReqLen = 70;
// Head of 48, a count of two bytes and one service byte.
constexpr int kServiceReqLen = 51;
constexpr int kParamNameMax = 100, kParamValueMax = MS_PARAM_VALUE_MAX;
// The name field starts at 52 and is 100 bytes long, so the value length follows at 152 and the
// value itself at 156.
constexpr int kParamReadLen = 154, kParamLenAt = 152, kParamValueAt = 156;
// A counter message is 4 leading bytes and one record of 48. A record is an id of 40 and 8 bytes
// more, so the numbers of the first record lie at 44 and 48. MsILstCounter relies on this when it
// counts the records behind the first 52 bytes.
constexpr int kCounterLen = 52, kCounterEntry = 48, kCounterIdLen = 40;

// The text and release a reader hands out: each thread's own, readable
// until its next read (also after the thread has ended). One buffer for
// the process let another thread's read overwrite the text a caller held.
struct ClientText {
  // One character more than the longest text, so that a text of the full 512 still ends in a zero.
  ZOR_UC text[kTextMax + 1];
};
struct ReleaseText {
  ZOR_UC text[kReleaseLen + 1];
};
// Texts and releases have separate stores, so reading a client's release leaves the text from an
// earlier read in place, and the other way round.
ZorLasting<ZorResultStore<ClientText>> gClientText;
ZorLasting<ZorResultStore<ReleaseText>> gReleaseText;

/* -------------------------------------------------------- services */

int ServiceChange(MS_CONN *conn, const ZOR_UC *fn, ZOR_RAW opcode, const ZOR_UC *name, int service,
                  int wait, int waitMs, void *dst, int *pDstLen) {
  ZOR_RAW req[kServiceReqLen];
  MsIPropHead(req, opcode, name, MS_PROPERTY_SERVICE);
  // The count of services, high byte first, in the order in which MsIGetService takes it from a
  // reply. It is 1 here because a change names a single service.
  req[48] = 0;
  req[49] = 1;
  // The service travels in one byte, so only 0 to 255 arrive as given; 300 would go out as 44.
  req[50] = static_cast<ZOR_RAW>(service);
  ZOR_UC text[32];
  const bool set = opcode == MS_OP_SET_PROPERTY;
  if (set)
    MS_TRC(2, cU("%s: set service %s for %s\n"), fn, MsServiceText(service, text), MsIWho(name));
  else
    MS_TRC(2, cU("%s: delete service %s for %s\n"), fn, MsServiceText(service, text), MsIWho(name));
  const int rc =
      MsIOpRun(conn, fn, req, kServiceReqLen, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // With wait 0 or a dst buffer, rc 0 does not mean that the server has confirmed the change, so
  // the success line is left out.
  if (rc != 0 || wait == 0 || dst != nullptr) return rc;
  if (set)
    MS_TRC(2, cU("%s : service %d set succesfully\n"), fn, service);
  else
    MS_TRC(2, cU("%s : service %d deleted succesfully\n"), fn, service);
  return rc;
}

/* ----------------------------------------------------------- texts */

// The request of a text read or delete: the property form (48 bytes) or
// the older one (560 bytes, length 0, an empty text area).
int TextRequest(ZOR_RAW *req, bool propertyForm, ZOR_RAW propertyOp, ZOR_RAW plainOp,
                const ZOR_UC *name) {
  // This form touches the head alone and returns its length. The other one fills all 560 bytes, so
  // req must have room for kPlainTextLen whichever form is asked for.
  if (propertyForm) return MsIPropHead(req, propertyOp, name, MS_PROPERTY_TEXT);
  // Clearing has to come before MsIPropHead, since it would wipe the head otherwise. The zeros
  // left behind it are the text length and the empty text area.
  memset(req, 0, kPlainTextLen);
  MsIPropHead(req, plainOp, name, 0);  // the length field at 44 stays 0
  return kPlainTextLen;
}

/* --------------------------------------------------------- counters */

bool CounterIdOk(const ZOR_UC *fn, const ZOR_UC *id) {
  // The null test comes first because the length test below reads through id.
  if (id == nullptr) {
    MS_TRC(2, cU("%s: uuid = NULL\n"), fn);
    return false;
  }
  // The scan stops after 41 characters, which is enough to tell: 40 is accepted and 41 is refused,
  // however long the string goes on.
  if (strnlenUc(id, kCounterIdLen + 1) > kCounterIdLen) {
    MS_TRC(2, cU("%s: uuid %s too large\n"), fn, id);
    return false;
  }
  return true;
}

// The number a counter request carries besides the id, checked for a
// negative value.
enum class Number { kNone, kInit, kStep, kThreshold };

// Zero is accepted for each kind of number. Number::kNone turns the check off for requests that
// carry no number of their own, and the other kinds differ only in the trace line.
bool NotNegative(const ZOR_UC *fn, Number what, int v) {
  if (v >= 0 || what == Number::kNone) return true;
  if (what == Number::kInit)
    MS_TRC(2, cU("%s: init = %d\n"), fn, v);
  else if (what == Number::kStep)
    MS_TRC(2, cU("%s: step = %d\n"), fn, v);
  else
    MS_TRC(2, cU("%s: thrshold = %d\n"), fn, v);
  return false;
}

// One counter exchange: 52 bytes with the id, the first number and the
// option byte; a reply of the whole record gives its id back into id.
int CounterRun(MS_CONN *conn, const ZOR_UC *fn, ZOR_RAW opcode, ZOR_UC *id, int first, int option,
               int wait, int waitMs, void *dst, int *pDstLen, ZOR_RAW **ppReply) {
  // The bytes not listed start as zero, and 48 to 50 stay so. The id goes in at 4, the number at
  // 44 and the option in the last byte, 51.
  ZOR_RAW req[kCounterLen] = {opcode, 0, 1, 1};
  MsIOpName(req + 4, id);
  MsIPut32(req + 44, first);
  // Only the low byte of option is sent.
  req[51] = static_cast<ZOR_RAW>(option);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, kCounterLen, wait, waitMs, dst, pDstLen, &reply, &len);
  // A return of 0 without a reply leaves id and *ppReply as they were. Callers therefore set their
  // reply pointer to null before the call and test it afterwards.
  if (rc != 0 || reply == nullptr) return rc;
  // This check covers the id copy below and also the callers, who read the numbers at 44 and 48
  // without testing the length again.
  if (len < kCounterLen) {
    MS_TRC_ERR(cU("%s: counter reply of %d bytes"), fn, len);
    return MSEHEADERINCOMPLETE;
  }
  // All 40 characters are written, whatever the length of the id passed in. The caller's array
  // must have room for 40 even if it holds an id of 10.
  MsCpFromNet(id, kCounterIdLen, nullptr, reply + 4, kCounterIdLen);
  *ppReply = reply;
  return 0;
}

// Create, delete, increment, decrement and register: id and first number.
int CounterChange(MS_CONN *conn, const ZOR_UC *fn, ZOR_RAW opcode, ZOR_UC *id, Number what,
                  int first, int option, int wait, int waitMs, void *dst, int *pDstLen) {
  // Bad arguments end here before a request is built, with MSOP_EINVAL and not the MSEINVAL of the
  // profile calls. The id is tested first, so a null id is reported even if the number is negative
  // too.
  if (!CounterIdOk(fn, id) || !NotNegative(fn, what, first)) return MSOP_EINVAL;
  ZOR_RAW *reply = nullptr;
  const int rc =
      CounterRun(conn, fn, opcode, id, first, option, wait, waitMs, dst, pDstLen, &reply);
  // No reply to read, either because of an error or because the call did not wait or only filled a
  // buffer. The number at 44 may be read only past this point.
  if (rc != 0 || reply == nullptr) return rc;
  // Create and delete name the number as a count, the others as a value.
  const bool counted = opcode == 36 || opcode == 37;
  // The id is printed with a width of 40 because the copy from the reply covers exactly the id
  // field and a full one need not be followed by a zero.
  MS_TRC(2,
         counted ? cU("%s : received counter id %.*s (#%d)\n")
                 : cU("%s : received counter id >%.*s< (%d)\n"),
         fn, kCounterIdLen, id, static_cast<int>(MsIGet32(reply + 44)));
  return 0;
}

}  // namespace

/* ------------------------------------------------------------ services */

int MsIGetService(MS_CONN *conn, const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services,
                  int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsIGetService");
  ZOR_RAW req[kHead];
  // The question is the head alone; the count and the service bytes exist only in the reply.
  MsIPropHead(req, MS_OP_GET_PROPERTY, name, MS_PROPERTY_SERVICE);
  MS_TRC(2, cU("%s: get services for %s (max_serv=%d)\n"), fn, MsIWho(name), max);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, kHead, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // The two count bytes at 48 and 49 must have arrived before they are read. A reply of exactly 50
  // bytes is valid and means no services.
  if (len < kHead + 2) return MSEHEADERINCOMPLETE;
  // The count names no more service bytes than arrived.
  int g = (reply[48] << 8) | reply[49];
  // A reply of 53 bytes has room for 3 services, so a claimed 10 becomes 3. The copy and the trace
  // loop below depend on this limit.
  if (g > len - kHead - 2) g = len - kHead - 2;
  // A negative max is handed back as the count; only a positive one copies.
  const int n = std::min(max, g);
  // With room for 2 and 3 services received, two are copied and *pCount becomes 2. A count equal
  // to max can therefore mean that the client has more. services may be null if only the count is
  // wanted.
  if (services != nullptr && n > 0) memcpy(services, reply + 50, static_cast<size_t>(n));
  if (pCount) *pCount = n;
  MS_TRC(2, cU("%s : got %d (max=%d) services\n"), fn, n, max);
  // The loop reads from the reply and not from services, so it also works when the caller passed
  // no array.
  for (int i = 0; i < n; ++i) MS_TRC(2, cU("%s : received service %d\n"), fn, reply[50 + i]);
  return 0;
}
int MsGetService(const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services, int wait,
                 int waitMs) {
  // The plain calls in this file differ from the handle and buffer forms only in where the
  // connection comes from; the work is done in the shared MsI function.
  return MsIGetService(MsGetMyConn(), name, max, pCount, services, wait, waitMs, nullptr, nullptr);
}
int MsRGetService(int h, const ZOR_UC *name, int max, int *pCount, ZOR_RAW *services, int wait,
                  int waitMs) {
  // The handle form gets its connection from MsIOnHandle, which passes it to the lambda; the
  // result of the lambda is handed on through it.
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetService(c, name, max, pCount, services, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetServiceBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  // The buffer form has no connection and does not wait; dst and pDstLen make MsIOpRun deliver the
  // request to the caller. The outputs can be null, as without a reply the reader returns before
  // it uses them.
  return MsIToBuf(dst, pDstLen, [&] {
    return MsIGetService(nullptr, name, 0, nullptr, nullptr, 0, 0, dst, pDstLen);
  });
}

int MsISetService(MS_CONN *conn, const ZOR_UC *name, int service, int wait, int waitMs, void *dst,
                  int *pDstLen) {
  // Set and delete build the same 51 bytes and differ in the opcode, from which ServiceChange also
  // picks its trace texts.
  return ServiceChange(conn, cU("MsISetService"), MS_OP_SET_PROPERTY, name, service, wait, waitMs,
                       dst, pDstLen);
}
int MsSetService(const ZOR_UC *name, int service, int wait, int waitMs) {
  return MsISetService(MsGetMyConn(), name, service, wait, waitMs, nullptr, nullptr);
}
int MsRSetService(int h, const ZOR_UC *name, int service, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsISetService(c, name, service, wait, waitMs, nullptr, nullptr);
  });
}
int MsSetServiceBuf(const ZOR_UC *name, int service, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsISetService(nullptr, name, service, 0, 0, dst, pDstLen); });
}

int MsIDelService(MS_CONN *conn, const ZOR_UC *name, int service, int wait, int waitMs, void *dst,
                  int *pDstLen) {
  // Removes the one service named; the client's other services are not part of the request.
  return ServiceChange(conn, cU("MsIDelService"), MS_OP_DEL_PROPERTY, name, service, wait, waitMs,
                       dst, pDstLen);
}
int MsDelService(const ZOR_UC *name, int service, int wait, int waitMs) {
  return MsIDelService(MsGetMyConn(), name, service, wait, waitMs, nullptr, nullptr);
}
int MsRDelService(int h, const ZOR_UC *name, int service, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDelService(c, name, service, wait, waitMs, nullptr, nullptr);
  });
}
int MsDelServiceBuf(const ZOR_UC *name, int service, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIDelService(nullptr, name, service, 0, 0, dst, pDstLen); });
}

/* ------------------------------------------- deleting alternative addresses */

int MsIDelAllAltIpadr(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst,
                      int *pDstLen) {
  const ZOR_UC *fn = cU("MsDelAllAltIpadr");
  ZOR_RAW req[kHead];
  // The property kind says by itself that all addresses go, so no address follows the head.
  // Deleting a single one takes the longer request in MsIDelAltIpadr.
  MsIPropHead(req, MS_OP_DEL_PROPERTY, name, MS_PROPERTY_DELALT);
  const int rc = MsIOpRun(conn, fn, req, kHead, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : removed all alternative ip address(es) ok\n"), fn);
  return rc;
}
int MsDelAllAltIpadr(const ZOR_UC *name, int wait, int waitMs) {
  return MsIDelAllAltIpadr(MsGetMyConn(), name, wait, waitMs, nullptr, nullptr);
}
int MsRDelAllAltIpadr(int h, const ZOR_UC *name, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *c) { return MsIDelAllAltIpadr(c, name, wait, waitMs, nullptr, nullptr); });
}
int MsDelAllAltIpadrBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIDelAllAltIpadr(nullptr, name, 0, 0, dst, pDstLen); });
}

int MsIDelAltIpadr(MS_CONN *conn, const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4,
                   int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsDelAltIpadr");
  ZOR_RAW req[MS_ALT_REQ_LEN];
  // Either address may be null: the V4 forms below pass no addr, and the plain forms pass whatever
  // MsIMappedV4 returns for ipv4.
  MsIAltIpadrRequest(req, MS_OP_DEL_PROPERTY, name, addr, ipv4);
  const int rc =
      MsIOpRun(conn, fn, req, MS_ALT_REQ_LEN, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // As with the services, success is traced only for a call that waited and did not write to a
  // buffer.
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : removed alternative ipadr ok\n"), fn);
  return rc;
}
int MsDelAltIpadr2(const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, int wait,
                   int waitMs) {
  return MsIDelAltIpadr(MsGetMyConn(), name, addr, ipv4, wait, waitMs, nullptr, nullptr);
}
int MsRDelAltIpadr2(int h, const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, int wait,
                    int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDelAltIpadr(c, name, addr, ipv4, wait, waitMs, nullptr, nullptr);
  });
}
int MsDelAltIpadr2Buf(const ZOR_UC *name, const NI_NODEADDR *addr, const int *ipv4, void *dst,
                      int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIDelAltIpadr(nullptr, name, addr, ipv4, 0, 0, dst, pDstLen); });
}
// The plain forms name an address as they set it: a mapped one both ways.
int MsDelAltIpadr(const ZOR_UC *name, const NI_NODEADDR *addr, int wait, int waitMs) {
  // v4 has to live in this function until the call returns, since the pointer from MsIMappedV4 may
  // refer to it.
  int v4 = 0;
  return MsDelAltIpadr2(name, addr, MsIMappedV4(addr, &v4), wait, waitMs);
}
int MsRDelAltIpadr(int h, const ZOR_UC *name, const NI_NODEADDR *addr, int wait, int waitMs) {
  int v4 = 0;
  return MsRDelAltIpadr2(h, name, addr, MsIMappedV4(addr, &v4), wait, waitMs);
}
int MsDelAltIpadrBuf(const ZOR_UC *name, const NI_NODEADDR *addr, void *dst, int *pDstLen) {
  int v4 = 0;
  return MsDelAltIpadr2Buf(name, addr, MsIMappedV4(addr, &v4), dst, pDstLen);
}
int MsDelAltIpadrV4(const ZOR_UC *name, const int *ipv4, int wait, int waitMs) {
  // Names the address by its IPv4 form alone, so no node address is passed.
  return MsDelAltIpadr2(name, nullptr, ipv4, wait, waitMs);
}
int MsRDelAltIpadrV4(int h, const ZOR_UC *name, const int *ipv4, int wait, int waitMs) {
  return MsRDelAltIpadr2(h, name, nullptr, ipv4, wait, waitMs);
}
int MsDelAltIpadrV4Buf(const ZOR_UC *name, const int *ipv4, void *dst, int *pDstLen) {
  return MsDelAltIpadr2Buf(name, nullptr, ipv4, dst, pDstLen);
}

/* --------------------------------------------------------------- texts */

int MsIGetTextFromClient(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen,
                         int wait, int waitMs, void *dst, int *pDstLen, int propertyForm) {
  const ZOR_UC *fn = cU("MsGetTextFromClient");
  ZOR_RAW req[kPlainTextLen];
  // The same buffer serves both forms, and reqLen decides how much of it is sent: 48 bytes for the
  // property form, 560 for the older one.
  const int reqLen =
      TextRequest(req, propertyForm != 0, MS_OP_GET_PROPERTY, 35, name);  // MS_GET_TXT
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, reqLen, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // Position of the text length in the reply; the text follows 4 bytes later. The property form
  // has them at 48 and 52, the older form at 44 and 48.
  const int at = propertyForm ? 48 : 44;
  // Ensures that the length field is complete and that n below cannot become negative.
  if (len < at + 4) return MSEHEADERINCOMPLETE;
  // At most 512 characters, and only those that arrived.
  const uint32_t d = MsIGet32(reply + at);
  // An older reply of 100 bytes has 52 behind its length field, so n starts at 52. A reply with
  // more than 512 there starts at 512.
  int n = len - at - 4 < kTextMax ? len - at - 4 : kTextMax;
  // The claimed length can only lower n, never raise it: 60 claimed with 52 there stays 52, and 20
  // claimed gives 20. Comparing unsigned keeps a huge claim from turning into a negative length.
  if (d < static_cast<uint32_t>(n)) n = static_cast<int>(d);
  // The thread's buffer is touched only after the checks on the reply, so a failed read leaves the
  // text of the previous one readable.
  auto *mine = gClientText.value.MineOrNull();
  if (mine == nullptr) return MSENOMEM;
  ZOR_UC *out = mine->text;
  // Clearing the whole buffer removes the rest of a longer earlier text and provides the closing
  // zero for each n up to 512.
  memsetUc(out, 0, kTextMax + 1);
  if (n > 0) MsCpFromNet(out, n, nullptr, reply + at + 4, n);
  // The caller gets a pointer into the thread's buffer, not a copy to free. Both outputs are
  // optional, and on an error neither is changed.
  if (pText) *pText = out;
  if (pTextLen) *pTextLen = n;
  MS_TRC(2, cU("%s : Got text >%.*s< from %s\n"), fn, n, out, MsIWho(name));
  return 0;
}
int MsGetTextFromClient(const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                        int waitMs) {
  // The last argument picks the request form: 0 is the older text request, 1 in the TextProperty
  // calls is the property request.
  return MsIGetTextFromClient(MsGetMyConn(), name, pText, pTextLen, wait, waitMs, nullptr, nullptr,
                              0);
}
int MsRGetTextFromClient(int h, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                         int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetTextFromClient(c, name, pText, pTextLen, wait, waitMs, nullptr, nullptr, 0);
  });
}
int MsGetTextFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    // The buffer form of the read builds the older request of 560 bytes, so dst needs room for
    // that much.
    return MsIGetTextFromClient(nullptr, name, nullptr, nullptr, 0, 0, dst, pDstLen, 0);
  });
}
int MsGetTextPropertyFromClient(const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen, int wait,
                                int waitMs) {
  return MsIGetTextFromClient(MsGetMyConn(), name, pText, pTextLen, wait, waitMs, nullptr, nullptr,
                              1);
}
int MsRGetTextPropertyFromClient(int h, const ZOR_UC *name, const ZOR_UC **pText, int *pTextLen,
                                 int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetTextFromClient(c, name, pText, pTextLen, wait, waitMs, nullptr, nullptr, 1);
  });
}

int MsIDelTextFromClient(MS_CONN *conn, const ZOR_UC *name, int wait, int waitMs, void *dst,
                         int *pDstLen, int propertyForm) {
  const ZOR_UC *fn = cU("MsDelTextFromClient");
  ZOR_RAW req[kPlainTextLen];
  // In the older form a delete is the set request with length 0 and an empty text. The property
  // form has an opcode of its own for deleting.
  const int reqLen =
      TextRequest(req, propertyForm != 0, MS_OP_DEL_PROPERTY, 34, name);  // MS_SET_TXT
  const int rc = MsIOpRun(conn, fn, req, reqLen, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : deleted text from %s\n"), fn, MsIWho(name));
  return rc;
}
int MsDelTextFromClient(const ZOR_UC *name, int wait, int waitMs) {
  return MsIDelTextFromClient(MsGetMyConn(), name, wait, waitMs, nullptr, nullptr, 0);
}
int MsRDelTextFromClient(int h, const ZOR_UC *name, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDelTextFromClient(c, name, wait, waitMs, nullptr, nullptr, 0);
  });
}
int MsDelTextPropertyFromClient(const ZOR_UC *name, int wait, int waitMs) {
  return MsIDelTextFromClient(MsGetMyConn(), name, wait, waitMs, nullptr, nullptr, 1);
}
int MsRDelTextPropertyFromClient(int h, const ZOR_UC *name, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDelTextFromClient(c, name, wait, waitMs, nullptr, nullptr, 1);
  });
}
int MsDelTextFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  // This buffer form passes 1 and so builds the property request, while MsDelTextFromClient sends
  // the older one. Code that compares or forwards the two has to expect different lengths.
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIDelTextFromClient(nullptr, name, 0, 0, dst, pDstLen, 1); });
}

/* ------------------------------------------------- release information */

int MsIGetRelInfoFromClient(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1,
                            int *pRel2, int *pRel3, int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsGetRelInfoFromClient");
  // The request is as long as the reply, with the release fields sent as zeros. The array is
  // cleared first because MsIPropHead is followed by no other writes.
  ZOR_RAW req[kReleaseReqLen] = {0};
  MsIPropHead(req, MS_OP_GET_PROPERTY, name, MS_PROPERTY_RELEASE);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, kReleaseReqLen, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // The last number read below ends at byte 69, so this one test covers the release and the three
  // numbers.
  if (len < kReleaseReqLen) {
    MS_TRC_ERR(cU("%s: release reply of %d bytes"), fn, len);
    return MSEHEADERINCOMPLETE;
  }
  auto *mine = gReleaseText.value.MineOrNull();
  if (mine == nullptr) return MSENOMEM;
  ZOR_UC *release = mine->text;
  MsCpFromNet(release, kReleaseLen, nullptr, reply + 48, kReleaseLen);
  // The field in the reply is 10 characters without a promised end, so the closing zero is set
  // here, in the extra character of ReleaseText.
  release[kReleaseLen] = 0;
  // The first number follows the release, at 48 + 10; the others come 4 bytes apart, at 62 and 66.
  // The first two are kept in locals because the trace needs them even if the caller passed null
  // for them.
  const int rel1 = static_cast<int>(MsIGet32(reply + 58));
  const int rel2 = static_cast<int>(MsIGet32(reply + 62));
  if (pRelease) *pRelease = release;
  if (pRel1) *pRel1 = rel1;
  if (pRel2) *pRel2 = rel2;
  if (pRel3) *pRel3 = static_cast<int>(MsIGet32(reply + 66));
  MS_TRC(2, cU("%s : got release information for %s succesfully (%s,%d,%d)\n"), fn, MsIWho(name),
         release, rel1, rel2);
  return 0;
}
int MsGetRelInfoFromClient(const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1, int *pRel2,
                           int *pRel3, int wait, int waitMs) {
  return MsIGetRelInfoFromClient(MsGetMyConn(), name, pRelease, pRel1, pRel2, pRel3, wait, waitMs,
                                 nullptr, nullptr);
}
int MsRGetRelInfoFromClient(int h, const ZOR_UC *name, const ZOR_UC **pRelease, int *pRel1,
                            int *pRel2, int *pRel3, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetRelInfoFromClient(c, name, pRelease, pRel1, pRel2, pRel3, wait, waitMs, nullptr,
                                   nullptr);
  });
}
int MsGetRelInfoFromClientBuf(const ZOR_UC *name, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    return MsIGetRelInfoFromClient(nullptr, name, nullptr, nullptr, nullptr, nullptr, 0, 0, dst,
                                   pDstLen);
  });
}

/* ------------------------------------------- the server's profile values */

namespace {
// The name part of a profile request: its length at 48, its characters
// from 52 (the field is 100 bytes); MSEINVAL for a longer name.
int ParamName(const ZOR_UC *fn, ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *name) {
  // name must not be null here; both callers test that before. The scan stops at 101 characters,
  // so 100 passes and 101 is refused.
  const int n = static_cast<int>(strnlenUc(name, kParamNameMax + 1));
  if (n > kParamNameMax) {
    // The full length is measured only for this message, which is why name has to be terminated
    // even when it is too long.
    MS_TRC(2, cU("%s: name exceeds maximum length (len=%d, max=%d)\n"), fn,
           static_cast<int>(strlenUc(name)), kParamNameMax);
    return MSEINVAL;
  }
  // No client name is given, since the values belong to the server. req must be a cleared array of
  // at least 152 bytes, the end of the name field, as both callers supply.
  MsIPropHead(req, opcode, nullptr, MS_PROPERTY_PARAM);
  MsIPut32(req + 48, n);
  MsCpToNet(req + 52, kParamNameMax, nullptr, name, n);
  return 0;
}
}  // namespace

int MsIGetProfileValue(MS_CONN *conn, const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait,
                       int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsIGetProfileValue");
  // The three pointers are tested before anything is sent because they are used without further
  // tests once a reply is there. The buffer form runs through the same test.
  if (name == nullptr || value == nullptr || pValueLen == nullptr) {
    MS_TRC(2, cU("%s: name,value or valuelen not defined\n"), fn);
    return MSEINVAL;
  }
  // *pValueLen goes in as the room in characters, closing zero included, and comes out as the
  // length without it. A room of 1 is the least, enough for an empty value.
  if (*pValueLen < 1) {
    MS_TRC(2, cU("%s: no room for a value (valuelen=%d)\n"), fn, *pValueLen);
    return MSEINVAL;
  }
  ZOR_RAW req[kParamReadLen] = {0};
  int rc = ParamName(fn, req, MS_OP_GET_PROPERTY, name);
  if (rc != 0) return rc;
  ZOR_RAW *reply = nullptr;
  int len = 0;
  rc = MsIOpRun(conn, fn, req, kParamReadLen, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // Below 156 bytes the length field at 152 would not be complete. A reply of exactly 156 can hold
  // only an empty value.
  if (len < kParamValueAt) return MSEHEADERINCOMPLETE;
  // A length that is negative or passes the reply is refused.
  const int d = static_cast<int>(MsIGet32(reply + kParamLenAt));
  // A reply of 166 bytes has 10 behind the length field, so a length of 10 is accepted and 11 is
  // refused. The negative test is needed because d is signed.
  if (d < 0 || d > len - kParamValueAt) {
    MS_TRC(2, cU("%s: value length %d in a reply of %d bytes\n"), fn, d, len);
    return MSEINVAL;
  }
  // A value the caller's room cannot hold whole is refused, not cut: a cut
  // value answered with 0 would pass for the parameter's value.
  if (d > *pValueLen - 1) {
    MS_TRC(2, cU("%s: value of %d characters, room for %d\n"), fn, d, *pValueLen - 1);
    // The caller gets an empty string and, in *pValueLen, the room it needs. With room for 8 and a
    // value of 20 characters that is 21, and a second call with that much room can succeed if the
    // value has not grown.
    value[0] = 0;
    *pValueLen = d + 1;
    return MSEREPLYTOOLARGE;
  }
  const int n = d;
  if (n > 0) MsCpFromNet(value, n, nullptr, reply + kParamValueAt, n);
  // The room test above leaves n at most *pValueLen - 1 as it came in, so the closing zero always
  // fits.
  value[n] = 0;
  *pValueLen = n;
  // The trace prints what PfIShown returns for this name and value, not the value directly; other
  // trace lines that show a value should take the same way. The numbers are the reply length and
  // the value length.
  MS_TRC(2, cU("%s : %s=%s (%d/%d) get succesfully\n"), fn, name, PfIShown(name, value), len, n);
  return 0;
}
int MsGetProfileValue(const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait, int waitMs) {
  return MsIGetProfileValue(MsGetMyConn(), name, value, pValueLen, wait, waitMs, nullptr, nullptr);
}
int MsRGetProfileValue(int h, const ZOR_UC *name, ZOR_UC *value, int *pValueLen, int wait,
                       int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetProfileValue(c, name, value, pValueLen, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetProfileValueBuf(const ZOR_UC *name, ZOR_UC *value, int *pValueLen, void *dst,
                         int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    // value and pValueLen are passed only because the shared function insists on them. Without a
    // reply their contents are not changed.
    return MsIGetProfileValue(nullptr, name, value, pValueLen, 0, 0, dst, pDstLen);
  });
}

int MsISetProfileValue(MS_CONN *conn, const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs,
                       void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsISetProfileValue");
  if (name == nullptr || value == nullptr) {
    MS_TRC(2, cU("%s: name or value not defined\n"), fn);
    return MSEINVAL;
  }
  // The name is checked before the value.
  ZOR_RAW req[kParamValueAt + kParamValueMax + 2] = {0};
  int rc = ParamName(fn, req, MS_OP_SET_PROPERTY, name);
  if (rc != 0) return rc;
  // An empty value is allowed and gives n = 0, which is sent as a length of 0 with no characters.
  // Values longer than kParamValueMax are refused, not cut.
  const int n = static_cast<int>(strnlenUc(value, kParamValueMax + 1));
  if (n > kParamValueMax) {
    MS_TRC(2, cU("%s: value exceeds maximum length (len=%d, max=%d)\n"), fn,
           static_cast<int>(strlenUc(value)), kParamValueMax);
    return MSEINVAL;
  }
  // The length goes to 152 and the characters to 156, the places from which MsIGetProfileValue
  // reads them in a reply.
  MsIPut32(req + kParamLenAt, n);
  if (n > 0) MsCpToNet(req + kParamValueAt, n, nullptr, value, n);
  // Two zero bytes follow the value, so a value of 10 characters makes a request of 168 bytes. The
  // array is sized for the longest value with these two, and its clearing is what makes them zero.
  rc = MsIOpRun(conn, fn, req, n + kParamValueAt + 2, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : %s=%s set succesfully\n"), fn, name, PfIShown(name, value));
  return rc;
}
int MsSetProfileValue(const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs) {
  return MsISetProfileValue(MsGetMyConn(), name, value, wait, waitMs, nullptr, nullptr);
}
int MsRSetProfileValue(int h, const ZOR_UC *name, const ZOR_UC *value, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsISetProfileValue(c, name, value, wait, waitMs, nullptr, nullptr);
  });
}
int MsSetProfileValueBuf(const ZOR_UC *name, const ZOR_UC *value, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsISetProfileValue(nullptr, name, value, 0, 0, dst, pDstLen); });
}

/* ------------------------------------------------------------ counters */

int MsICreateCounter(MS_CONN *conn, ZOR_UC *id, int init, int option, int wait, int waitMs,
                     void *dst, int *pDstLen) {
  // Creating is the only counter request that passes an option; the others send 0 in that byte.
  // The opcode has to agree with the test for 36 and 37 in CounterChange, which chooses the trace
  // text.
  return CounterChange(conn, cU("MsCreateCounter"), 36, id, Number::kInit, init, option, wait,
                       waitMs, dst, pDstLen);  // MS_COUNTER_CREATE
}
int MsCreateCounter(ZOR_UC *id, int init, int option, int wait, int waitMs) {
  return MsICreateCounter(MsGetMyConn(), id, init, option, wait, waitMs, nullptr, nullptr);
}
int MsRCreateCounter(int h, ZOR_UC *id, int init, int option, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsICreateCounter(c, id, init, option, wait, waitMs, nullptr, nullptr);
  });
}
int MsCreateCounterBuf(ZOR_UC *id, int init, int option, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsICreateCounter(nullptr, id, init, option, 0, 0, dst, pDstLen); });
}

int MsIDeleteCounter(MS_CONN *conn, ZOR_UC *id, int wait, int waitMs, void *dst, int *pDstLen) {
  // There is no number to send, so the field at 44 goes out as 0 and kNone skips its check.
  return CounterChange(conn, cU("MsDeleteCounter"), 37, id, Number::kNone, 0, 0, wait, waitMs, dst,
                       pDstLen);  // MS_COUNTER_DELETE
}
// id is not const in the counter calls because the id from the reply is written back into it.
int MsDeleteCounter(ZOR_UC *id, int wait, int waitMs) {
  return MsIDeleteCounter(MsGetMyConn(), id, wait, waitMs, nullptr, nullptr);
}
int MsRDeleteCounter(int h, ZOR_UC *id, int wait, int waitMs) {
  return MsIOnHandle(
      h, [&](MS_CONN *c) { return MsIDeleteCounter(c, id, wait, waitMs, nullptr, nullptr); });
}
int MsDeleteCounterBuf(ZOR_UC *id, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] { return MsIDeleteCounter(nullptr, id, 0, 0, dst, pDstLen); });
}

int MsIIncrementCounter(MS_CONN *conn, ZOR_UC *id, int step, int wait, int waitMs, void *dst,
                        int *pDstLen) {
  // A negative step is refused before sending, so counting down has to go through
  // MsIDecrementCounter.
  return CounterChange(conn, cU("MsIncrementCounter"), 38, id, Number::kStep, step, 0, wait, waitMs,
                       dst, pDstLen);  // MS_COUNTER_INCREMENT
}
int MsIncrementCounter(ZOR_UC *id, int step, int wait, int waitMs) {
  return MsIIncrementCounter(MsGetMyConn(), id, step, wait, waitMs, nullptr, nullptr);
}
int MsRIncrementCounter(int h, ZOR_UC *id, int step, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIIncrementCounter(c, id, step, wait, waitMs, nullptr, nullptr);
  });
}
int MsIncrementCounterBuf(ZOR_UC *id, int step, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIIncrementCounter(nullptr, id, step, 0, 0, dst, pDstLen); });
}

int MsIDecrementCounter(MS_CONN *conn, ZOR_UC *id, int step, int wait, int waitMs, void *dst,
                        int *pDstLen) {
  // The step is again given as a positive number or zero; the opcode alone sets the direction.
  return CounterChange(conn, cU("MsDecrementCounter"), 39, id, Number::kStep, step, 0, wait, waitMs,
                       dst, pDstLen);  // MS_COUNTER_DECREMENT
}
int MsDecrementCounter(ZOR_UC *id, int step, int wait, int waitMs) {
  return MsIDecrementCounter(MsGetMyConn(), id, step, wait, waitMs, nullptr, nullptr);
}
int MsRDecrementCounter(int h, ZOR_UC *id, int step, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDecrementCounter(c, id, step, wait, waitMs, nullptr, nullptr);
  });
}
int MsDecrementCounterBuf(ZOR_UC *id, int step, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIDecrementCounter(nullptr, id, step, 0, 0, dst, pDstLen); });
}

int MsIRegisterCounter(MS_CONN *conn, ZOR_UC *id, int threshold, int wait, int waitMs, void *dst,
                       int *pDstLen) {
  // The threshold takes the place in the request where create has the start value and increment
  // the step.
  return CounterChange(conn, cU("MsRegisterCounter"), 40, id, Number::kThreshold, threshold, 0,
                       wait, waitMs, dst, pDstLen);  // MS_COUNTER_REGISTER
}
int MsRegisterCounter(ZOR_UC *id, int threshold, int wait, int waitMs) {
  return MsIRegisterCounter(MsGetMyConn(), id, threshold, wait, waitMs, nullptr, nullptr);
}
int MsRRegisterCounter(int h, ZOR_UC *id, int threshold, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIRegisterCounter(c, id, threshold, wait, waitMs, nullptr, nullptr);
  });
}
int MsRegisterCounterBuf(ZOR_UC *id, int threshold, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIRegisterCounter(nullptr, id, threshold, 0, 0, dst, pDstLen); });
}

int MsIGetCounter(MS_CONN *conn, ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs,
                  void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsGetCounter");
  // A refused id returns before the outputs are touched, unlike a failed exchange, which sets them
  // to 0.
  if (!CounterIdOk(fn, id)) return MSOP_EINVAL;
  ZOR_RAW *reply = nullptr;
  const int rc = CounterRun(conn, fn, 41, id, 0, 0, wait, waitMs, dst, pDstLen, &reply);
  if (rc != 0 || reply == nullptr) {
    // After an error the caller finds 0 and not an old value. With rc 0 and no reply nothing was
    // learned, so the outputs stay as they are.
    if (rc != 0 && pValue) *pValue = 0;
    if (rc != 0 && pSecond) *pSecond = 0;
    return rc;
  }
  // CounterRun has already made sure of the 52 bytes, so both numbers are there to read.
  const int value = static_cast<int>(MsIGet32(reply + 44));
  const int second = static_cast<int>(MsIGet32(reply + 48));
  if (pValue) *pValue = value;
  if (pSecond) *pSecond = second;
  MS_TRC(2, cU("%s : received counter id %.*s (%d/%d)\n"), fn, kCounterIdLen, id, value, second);
  return 0;
}
int MsGetCounter(ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs) {
  return MsIGetCounter(MsGetMyConn(), id, pValue, pSecond, wait, waitMs, nullptr, nullptr);
}
int MsRGetCounter(int h, ZOR_UC *id, int *pValue, int *pSecond, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetCounter(c, id, pValue, pSecond, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetCounterBuf(ZOR_UC *id, void *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen,
                  [&] { return MsIGetCounter(nullptr, id, nullptr, nullptr, 0, 0, dst, pDstLen); });
}

int MsILstCounter(MS_CONN *conn, int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs,
                  void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsLstCounter");
  ZOR_RAW req[kCounterLen] = {42, 0, 1, 1};  // MS_COUNTER_LST
  // The buffer form consists of the first four bytes only, while the exchange below sends all 52.
  // It returns at once, so the outputs are not touched.
  if (dst != nullptr && pDstLen != nullptr)
    return MsIOpRun(conn, fn, req, 4, 0, 0, dst, pDstLen, nullptr, nullptr);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  int rc = MsIOpRun(conn, fn, req, kCounterLen, wait, waitMs, nullptr, nullptr, &reply, &len);
  // A reply that is too short is turned into an error code here so that it shares the zeroing of
  // the outputs below.
  if (rc == 0 && reply != nullptr && len < kCounterLen) rc = MSEHEADERINCOMPLETE;
  if (rc != 0 || reply == nullptr) {
    if (rc != 0 && pTotal) *pTotal = 0;
    if (rc != 0 && pCount) *pCount = 0;
    return rc;
  }
  const int total = static_cast<int>(MsIGet32(reply + 44));
  // Number of records the reply says it lists, which is not trusted as a loop limit; total at 44
  // is passed on as it came.
  const int listed = static_cast<int>(MsIGet32(reply + 48));
  // Whole records behind the head only, however many the reply claims.
  const int n = (len - 4) / kCounterEntry - 1;
  // A reply of 148 bytes gives (148 - 4) / 48 - 1 = 2 records; with 147 it is 1, since the last is
  // incomplete. Of 5 claimed records 2 are then counted, and a negative claim counts as 0.
  const int count = listed < n ? (listed > 0 ? listed : 0) : n;
  // The ids can be converted in place only if a character takes one byte, as wider ones would run
  // over the rest of the record. In other builds the ids stay as they arrived, and the caller has
  // to convert them.
  if (sizeof(ZOR_UC) == 1) {
    for (int i = 0; i < count; ++i) {
      ZOR_RAW *e = reply + kCounterLen + i * kCounterEntry;
      // Source and target are the same 40 bytes. The 8 bytes behind the id are left as received in
      // each build.
      MsCpFromNet(reinterpret_cast<ZOR_UC *>(e), kCounterIdLen, nullptr, e, kCounterIdLen);
    }
  }
  if (pTotal) *pTotal = total;
  if (pCount) *pCount = count;
  // The list is a pointer into the reply, not a copy, and lasts only as long as that reply does.
  // It is set even when the count is 0, so *pCount decides whether there is a record to read. On
  // an error it is left unchanged.
  if (pList) *pList = reply + kCounterLen;
  // The second number is the count the reply claimed, which can be higher than the *pCount given
  // to the caller.
  MS_TRC(2, cU("%s : received counter (%d/%d)\n"), fn, total, listed);
  return 0;
}
int MsLstCounter(int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs) {
  return MsILstCounter(MsGetMyConn(), pTotal, pCount, pList, wait, waitMs, nullptr, nullptr);
}
int MsRLstCounter(int h, int *pTotal, int *pCount, ZOR_RAW **pList, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsILstCounter(c, pTotal, pCount, pList, wait, waitMs, nullptr, nullptr);
  });
}
int MsLstCounterBuf(int *pRequest, int *pReqLen) {
  // pRequest is an int pointer but is filled as plain bytes, with the four-byte request. pReqLen
  // is handed on as the length that goes with it.
  return MsIToBuf(pRequest, pReqLen, [&] {
    return MsILstCounter(nullptr, nullptr, nullptr, nullptr, 0, 0, pRequest, pReqLen);
  });
}
