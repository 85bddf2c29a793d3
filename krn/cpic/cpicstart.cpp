// The one-call start of a client conversation.
#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicclnt.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictrc.h"
#include "krn/cpic/cpicverb.h"
#include "zoruc.h"

namespace {

// Opens a client conversation in one call by running the separate verbs in a fixed order: STINIT,
// the optional security setters, STALLC and one STISEND. The steps are linked by the id in convId,
// and the first one that does not give CM_OK ends the sequence with its code. The inner verbs get
// a null rc, so the caller's rc is written once, through Done.
const ZOR_UC *const kModule = CPIC_ERR_MODULE;

int Done(int *rc, int result) {
  if (rc != nullptr) *rc = result;
  return result;
}

}  // namespace

int ZOR_CMVINIT(char *convId, const ZOR_UC *dest, const ZOR_UC *password, const int *passwordLength,
                const ZOR_UC *userId, const int *userIdLength, const int *securityType,
                ZOR_RAW *buffer, int *sendLength, int *requestedLength, int *dataReceived,
                int *receivedLength, int *statusReceived, int *rts, int *rc, int flags) {
  static const ZOR_UC *const fn = cU("ZOR_CMVINIT");
  int code = STINIT(convId, dest, nullptr);
  if (code != CM_OK) return Done(rc, code);
  // STINIT hands back only a code, so the entry is fetched by its id; the trace lines need its
  // level and file.
  CONV_PROTO *e = STISearchConv(convId, 0, 0);
  if (e == nullptr) {
    return Done(rc, STIVerbParamError(fn, cU("conversation_ID"), CpicIdText(convId).text));
  }
  if (dest == nullptr || dest[0] == 0) {
    CPIC_ERRSET(CPIC_ERR_COMPONENT, kModule, C_NO_SYMDEST);
    return Done(rc, CM_PROGRAM_PARAMETER_CHECK);
  }
  CPIC_VTRC(e, cU("%s: destination = %s\n"), fn, dest);
  // A null type or a value other than 1 and 2 skips all three setters. A null length skips its own
  // setter: type 2 with a null passwordLength sets the user id and the type only.
  if (securityType != nullptr && (*securityType == 1 || *securityType == 2)) {
    if (userIdLength != nullptr && (code = STSCSU(convId, userId, userIdLength, nullptr)) != CM_OK)
      return Done(rc, code);
    if (passwordLength != nullptr &&
        (code = STSCSP(convId, password, passwordLength, nullptr)) != CM_OK)
      return Done(rc, code);
    if ((code = STSCST(convId, securityType, nullptr)) != CM_OK) return Done(rc, code);
  }
  if ((code = STALLC(convId, nullptr)) != CM_OK) return Done(rc, code);
  code = STISEND(convId, buffer, buffer, sendLength, requestedLength, dataReceived, receivedLength,
                 statusReceived, rts, nullptr, CMSEND, flags);
  // Written whatever the send gave. A conversation the send ended has no
  // trace of its own any more: the line goes to the CPI-C trace then.
  if (STISearchConv(convId, 0, 0) == e)
    CPIC_VTRC(e, cU("%s: ok\n"), fn);
  else
    DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: ok\n"), fn);
  return Done(rc, code);
}
