// The legacy caller list of the conversion cache: TCP0I entries
// "rfcMDMPinc_<system id>" name the RFC destination of a legacy caller, the
// RFCDES destinations carry the caller data; their consolidation stores
// pairs of terminated texts {system id, caller data} in cache07, with the
// header's legacy_list_offset and legacy_list_len (in characters; both 0
// for an empty list). legacyInfoGet (rscpmc2.h) reads it.
//
// Where system characters are 8-bit the TCP0I loader ignores such entries
// and the cache fill leaves the caller list empty; the full rule below runs
// in the Windows build, whose RFCDES reader (like this library's) reads
// nothing, and is portable so that it is tested everywhere.
//
// All functions run during the cache fill or a rebuild, with the cache's
// semaphore and write permission held (the block writers work on,
// rscpmwGet); none is thread-safe on its own. Messages go to trace
// function 1, each at most 200 characters.
#pragma once

#include "krn/rscp/core/rscp.h"

// One node of the TCP0I list (third text empty) or of the RFCDES list.
struct rscpTRNode_t {
  ZOR_UC *sid;
  ZOR_UC *destination;
  ZOR_UC *data;
  rscpTRNode_t *next;
};

// The two input lists, newest first; empty (null) outside a cache fill.
extern rscpTRNode_t *rscpTR_TCP0I;
extern rscpTRNode_t *rscpTR_RFCDES;

// A TCP0I row (rscpst.h format) named "rfcMDMPinc_<sid>" with the
// destination as value: added to the TCP0I list unless its system id or
// destination is empty or its system id is listed already (each a message).
void rscpTRa__add_TCP0I(const ZOR_UC *row);
// An RFCDES destination with its system id and caller data (texts copied).
void rscpTRr__add_RFCDES(const ZOR_UC *sid, const ZOR_UC *destination, const ZOR_UC *data);
// The full rule: pairs through TCP0I (explicit) and from RFCDES alone
// (implicit), stored in the cache; frees both lists.
void rscpTRf__consolidate_full();
// The short form: frees both lists and leaves the caller list empty.
void rscpTRe__consolidate_empty();
// The cache fill's step after TCP0I and RFCDES, in the platform part
// (rscpmipnt.cpp, rscpmipux.cpp): the full rule in the Windows build, the
// short form elsewhere.
void rscpcTR__consolidate_TCP0I_RFCDES();
