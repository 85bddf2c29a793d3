// Keep-alive of a conversation's gateway connection (NI pings answered by
// the gateway's NI layer, for gateways that announce GW_ACCEPT_NIPING) and
// the receive and connect time-outs of conversations.
#pragma once

#include "krn/cpic/cpictab.h"
#include "zortypes.h"

// ZOR_CMBLOCK: a time-out that waits without limit.
inline constexpr int ZOR_CMBLOCK = -1;

// Sends one keep-alive check on the conversation id (8 bytes), or finishes
// one whose write timed out before. timeout in ms for the write. *rc (when
// given) receives the result.
// CM_OK: sent, or nothing to do (gateway without NI pings, not connected, a
// call other than a receive interrupted). CM_ZOR_TIMEOUT_RETRY: the write
// timed out (the next check or send finishes it). CM_UNSUCCESSFUL: the
// limit of unanswered checks (cpic_no_nicheck) is reached.
// CM_PRODUCT_SPECIFIC_ERROR: an NI failure. CM_PARAMETER_ERROR: null or
// unknown id (C_ILLEGAL_PARAMETER2).
int ZOR_CMKEEPALIVE(const char *id, int timeout, int *rc);

// The same on an entry, for the send that must finish a half-written check.
int STIKeepAlive(CONV_PROTO *entry, int timeout);

// One NI ping on a waiting registration when its pings are on and its
// gateway answers them: 0 (also when nothing is sent), NIETIMEOUT
// (ping_pending set; the next ping finishes the write), another NI code.
int STISendConvNiping(CONV_PROTO *entry);

// Receive and connect time-outs (ms) of conversations taken later;
// ZOR_CMBLOCK waits. CM_OK; CM_PRODUCT_SPECIFIC_ERROR for another negative
// value (C_ILLEGAL_PARAMETER2); CM_RESOURCE_FAILURE_RETRY without the
// thread's record. *rc (when given) receives the result.
int ZOR_CMTIMEOUT(int timeout, int *rc);
int ZOR_CMCONNECTTIMEOUT(int timeout, int *rc);
// The receive time-out of one conversation. CM_OK; CM_PARAMETER_ERROR for
// a null or unknown id; CM_PRODUCT_SPECIFIC_ERROR for a negative value
// other than ZOR_CMBLOCK.
int ZOR_CMTIMEOUT2(const char *id, int timeout, int *rc);
