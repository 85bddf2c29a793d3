// Registered server programs: a program id registered at a gateway over a
// connection of its own (connect type 11), the wait on that registration
// for the conversation the gateway hands it (a new entry sharing the
// connection), and the two one-shot queries that count and cancel the
// registrations of a program id.
//
// A registration is named by a handle: the NI handle of its connection in
// the select-set forms (suffix 3), else that handle's socket number. Its
// entry holds the pseudo id of STIPseudoConvId ('N' or 'H') in both ids.
// Every call returns its CPI-C code and stores it through rc when given.
#pragma once

#include "krn/cpic/cpictab.h"
#include "zortypes.h"

// The accept time-out that returns at once with the handle in the select set.
inline constexpr int CPIC_ACCEPT_IMMEDIATE = -2;
// Sizes of the start data behind the header of ZOR_REGTP.
inline constexpr int CPIC_START_SNC_LEN = 776;
inline constexpr int CPIC_START_DT_LEN = 45;
// The answers of the count and cancel queries.
inline constexpr int CPIC_NOREG_ANSWER_LEN = 8;

// Registers tpName (1..64 characters, no '*') at the gateway; *handle the
// registration's handle. snc (optional) is kept for the conversations
// accepted on it. name names the call. CM_OK; CM_PARAMETER_ERROR (769);
// CM_PRODUCT_SPECIFIC_ERROR (connect failed, no usable handle);
// CM_RESOURCE_FAILURE_RETRY without the thread's record; the set-up's code.
int STIRegTp(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
             const struct snc_data *snc, bool selectSet, const ZOR_UC *name, int *rc);
// With the server select set (made first).
int ZOR_CMREGTP3(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                 const struct snc_data *snc, int *rc);
int ZOR_CMREGTP2(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                 const struct snc_data *snc, int *rc);
int ZOR_CMREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *handle,
                int *rc);

// Waits on a registration for its next conversation and writes its id to
// convId (8 blanks when none came). timeout in seconds: -2 returns at once
// with the handle in the select set, another negative value waits without
// limit, 0 polls. CM_OK; CM_ZOR_TIMEOUT_RETRY (still waiting; in the
// select-set form the handle is back in the set); CM_ZOR_PING_RECEIVED
// (select-set form); CM_PARAMETER_ERROR (no such registration: 473);
// CM_PROGRAM_STATE_CHECK (773: not INIT or WAITING); CM_DEALLOCATED_NORMAL
// (the gateway cancelled the registration: 731 or 474); CM_DEALLOCATED_ABEND
// (start data too short; SNC refused: 765, 767); CM_PRODUCT_SPECIFIC_ERROR;
// CM_RESOURCE_FAILURE_NO_RETRY (no buffer: still waiting). A failure that
// ends the registration closes its connection once and frees its entry.
int STICmAccpTp(int handle, int timeout, char *convId, bool selectSet, const ZOR_UC *name,
                void *userValue, int *rc);
int ZOR_CMACCPTP3(NI_HDL handle, int timeout, char *convId, void *userValue, int *rc);
int ZOR_CMACCPTP(int socket, int timeout, char *convId, int *rc);

// Asks the gateway how many registrations of tpName it holds, by state.
// Counts of 0x8000 and above are negative. CM_OK; CM_PARAMETER_ERROR;
// CM_PRODUCT_SPECIFIC_ERROR (no free entry, connect or read failed, answer
// not 8 bytes). The outputs are set to 0 once an entry is taken (a refusal
// before leaves them as they were), then to the answer.
int ZOR_CMNOREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *total,
                  int *init, int *waiting, int *running, int *rc);
// Asks the gateway to cancel the registrations of tpName.
int ZOR_CMCANCREGTP(const ZOR_UC *tpName, const ZOR_UC *gwHost, const ZOR_UC *gwService, int *total,
                    int *cancelled, int *rc);

// The two answers as received (length bytes): CM_OK with the numbers, or
// CM_PRODUCT_SPECIFIC_ERROR for a length other than CPIC_NOREG_ANSWER_LEN.
int STINoRegAnswer(const ZOR_RAW *answer, int length, int out[4]);
int STICancRegAnswer(const ZOR_RAW *answer, int length, int out[2]);

// Takes over the conversation of a program the gateway started, from the
// argument vector kept by ZOR_CMACCP: with "TP=" the program registers
// ("GWHOST=", "GWSERV=", "TIMEOUT=" seconds) and accepts one conversation,
// whose end also ends the registration; without it, it connects as a
// client ("GWHOST=", "GWSERV=", "CONVID=", else the 2nd to 4th elements)
// and takes the waiting conversation, which must receive first. "IDX=" and
// "DT_ROOT_ID=", "DT_CONNECTION_ID=" (32 hexadecimal digits each) with
// "DT_CREATOR_ID=" apply to both. convId receives the conversation id.
// CM_OK; CM_PARAMETER_ERROR (no vector 486, empty 487, host too long);
// CM_PRODUCT_SPECIFIC_ERROR (host 488, service 489, id 490 missing; connect
// failed); the codes of registering and accepting (a failed accept ends the
// registration); SNC refused: CM_DEALLOCATED_ABEND (767).
int STACCP(char *convId, int *rc);

// A number of the argument vector behind key: absent gives -1; present it
// must be a decimal number from -1 to max, whole, nothing around it.
// Anything else is refused (false, error 769 for parameter with the text)
// instead of being cut into another index or time-out.
bool STIArgNumber(const char *key, const ZOR_UC *parameter, long long max, int *out);

// The DT record from the command-line texts: the creator (at most 7
// characters), root and connection id from exactly 32 hexadecimal digits
// each (0-9, A-F, a-f), the counter 1. False (record untouched) for any
// other text.
bool STIDtFromArgs(const char *creator, const char *root, const char *connection,
                   ZOR_RAW record[CPIC_DT_SIZE]);
