// Admin queries to the message server: a block of admin records sent on the
// default connection, the answer read with the admin reader. They share the
// admin layer's request area and reader state and the default connection:
// callers serialise (the logon groups under their mutex).
#pragma once

#include <cstdint>

#include "krn/ad/ad.h"
#include "zortypes.h"

// Start a new request block with one record (after the self-identification
// record) and hand out the block and its length: AD_O_K, or AdWriteRec's
// ADEBLKTOOLARGE / ADEHEAPOVERFLOW with *block and *blocklen untouched.
// MsAdProfile sends at most the first 100 characters of name.
int MsAdProfile(AD_BLK_HEAD **block, int *blocklen, const ZOR_UC *name);
int MsAdTimeInfo(AD_BLK_HEAD **block, int *blocklen);
int MsAdClientList(AD_BLK_HEAD **block, int *blocklen);
// The answer record's data and executed byte. 0.
int MsAdRetClientEntry(AD_REC *record, ZOR_UC **data, unsigned char *executed);

// The value of the message server's profile parameter name into value
// (size characters). Waits at most the connection's ms_timeL. Returns the
// answer record's errnum (value set only for 0, 3 and 6, and only when the
// answer holds "="), or MsSndAdmin's / MsReceive's negative code (MSENOMSG,
// MSEWAKEUP after the wait), or ADEHEAD_DESTROYED for a block the reader
// refuses, or the block builder's failure; outputs untouched on failures.
int MsAdGetProfileValue(const ZOR_UC *name, ZOR_UC *value, int size);
// The time information: text_a 14 characters, number_a, text_b 6
// characters, number_b; any may be null; texts are not terminated. Results
// as MsAdGetProfileValue.
int MsAdGetTimeInfo(ZOR_UC *text_a, int64_t *number_a, ZOR_UC *text_b, int *number_b);

// The answer records of the two queries read into the outputs, as the
// queries do after a successful receive: the record's errnum.
int MsAdProfileAnswer(const AD_REC *rec, ZOR_UC *value, int size);
int MsAdTimeAnswer(const AD_REC *rec, ZOR_UC *text_a, int64_t *number_a, ZOR_UC *text_b,
                   int *number_b);
