// The end of a conversation (STIDEAL), the caller's error sent to the
// partner, and the two halves of a cancel.
#pragma once

#include <vector>

#include "krn/cpic/cpictab.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwhdr.h"
#include "zortypes.h"

// Keeps the thread's error information for a scope, across calls whose own
// failures would overwrite the cause (closing handles, a deregistration).
class SavedErrInfo {
 public:
  SavedErrInfo() {
    ZOR_UC *area = nullptr;
    unsigned length = 0;
    if (ErrIsAInfo() && ErrGetAttr(&area, &length) == ERR_OK && area != nullptr &&
        length <= GW_ERR_INFO_MAX)
      saved_.assign(area, area + length);
  }
  ~SavedErrInfo() {
    ErrClear();
    if (!saved_.empty()) ErrCpTo(saved_.data(), static_cast<unsigned>(saved_.size()));
  }

 private:
  std::vector<ZOR_UC> saved_;
};

// Ends the conversation locally: its SNC session, what the gateway still
// sends, the gateway told what becomes of a registration, the NI handles
// closed once each and the slot freed. A conversation accepted on a
// registration leaves the registration's connection open and the
// registration in REG_INIT. Null gives CM_OK. The result is the drain's:
// CM_OK, CM_DEALLOCATED_ABEND (cancelled manually) or
// CM_DEALLOCATED_NORMAL (gateway shutdown). errno and the thread's error
// information survive.
int STIDEAL(CONV_PROTO *entry);

// Sends a DEALLOCATE carrying zorRc, appcRc and the thread's error
// information to the partner, then ends the conversation. CM_OK;
// CM_PARAMETER_ERROR for a null or unknown id; the state check's code;
// CM_RESOURCE_FAILURE_NO_RETRY without a send buffer. *rc (when given)
// receives the result.
int ZOR_CMSENDERRINFO(const char *id, int zorRc, int appcRc, int *rc);

// Cancels an interrupted send or receive (type ZOR_CM_CANCEL_HARD or
// ZOR_CM_CANCEL_SOFT) and waits for the gateway's confirmation. CM_OK once
// confirmed; CM_PARAMETER_ERROR (null or unknown id, null or bad type);
// CM_PROGRAM_STATE_CHECK without an interrupted send or receive
// (C_STATE_CHECK); CM_RESOURCE_FAILURE_NO_RETRY without a send buffer;
// CM_PRODUCT_SPECIFIC_ERROR when the request or its answer fails, or
// another AppcRc of the gateway: both end the conversation.
int ZOR_CMCANCEL(const char *id, const int *type, int *rc);

// Confirms a cancel the gateway requested: buffering restarts empty and
// ZOR_CANCELED goes out. CM_OK; CM_PARAMETER_ERROR (null or unknown id);
// CM_PROGRAM_STATE_CHECK without a request (C_STATE_CHECK);
// CM_RESOURCE_FAILURE_NO_RETRY without a send buffer;
// CM_PRODUCT_SPECIFIC_ERROR when the send fails (the conversation ends).
int ZOR_CMCANCELED(const char *id, int *rc);
