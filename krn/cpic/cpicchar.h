// Conversation characteristics held by the gateway: conversation type,
// security type, user id and password, partner LU name and TP name, each
// set with one request that the gateway does not answer; the partner
// program's name asked and awaited. And the one-call start of a client
// conversation: set-up, security, allocate and the first send (with its
// answer when asked) in one call.
//
// Every call returns its CPI-C return code and also stores it through rc
// when that is not null. Texts are counted; a negative or too long length
// is CM_PARAMETER_ERROR with the value in the error information. A text
// setter traces its value before the length check; a negative length is
// refused before that (as a field width and precision it would print a
// counted text to its end). The setters leave the send counter, the buffering state and held send
// data untouched; a request that cannot be written releases the conversation
// (CM_PRODUCT_SPECIFIC_ERROR).
#pragma once

#include "krn/cpic/cpicset.h"
#include "zortypes.h"

// The longest values of the text setters.
inline constexpr int CPIC_USER_ID_MAX = 12;
inline constexpr int CPIC_PASSWORD_MAX = 8;
inline constexpr int CPIC_LU_NAME_MAX = 128;

// Conversation type 0 or 1.
int STSCT(const char *id, const int *conversationType, int *rc);
// Security type 0, 1 or 2.
int STSCST(const char *id, const int *securityType, int *rc);
// *length characters of user (never traced beyond them).
int STSCSU(const char *id, const ZOR_UC *user, const int *length, int *rc);
// The password is never traced.
int STSCSP(const char *id, const ZOR_UC *password, const int *length, int *rc);
int STSPLN(const char *id, const ZOR_UC *luName, const int *length, int *rc);
// tpName is terminated: at most its own length of characters is copied,
// *length is what the length field carries (0..CPIC_TP_NAME_MAX).
int STSTPN(const char *id, const ZOR_UC *tpName, const int *length, int *rc);
// Asks the gateway for the partner program's name and waits (the
// conversation's time-out). tpName has room for CPIC_TP_NAME_MAX
// characters and receives the name unterminated as sent; *length the
// number of characters placed (0 and tpName untouched when the answer
// carries none). CM_OK; CM_ZOR_TIMEOUT_RETRY (repeat the call); the
// answer's code (17, 18, 26 and 27 release the conversation);
// CM_PRODUCT_SPECIFIC_ERROR (released); CM_PARAMETER_ERROR.
int STETPN(const char *id, ZOR_UC *tpName, int *length, int *rc);

// Sets up a client conversation from dest as STINIT does, sets user id and
// password (each when its length pointer is given) and securityType when
// that is 1 or 2, allocates, and sends *sendLength bytes of buffer; with
// CPIC_VSEND_RECEIVE in flags the partner's answer is read into buffer.
// The first failure is returned; CM_PROGRAM_PARAMETER_CHECK (775) for an
// empty dest.
int ZOR_CMVINIT(char *convId, const ZOR_UC *dest, const ZOR_UC *password, const int *passwordLength,
                const ZOR_UC *userId, const int *userIdLength, const int *securityType,
                ZOR_RAW *buffer, int *sendLength, int *requestedLength, int *dataReceived,
                int *receivedLength, int *statusReceived, int *rts, int *rc, int flags);
