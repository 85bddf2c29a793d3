// The table loader: builds the tables of one side of a code page in the
// conversion cache from the built-in repository. A code page's build list
// names its mapping segments and rule segments in sequence; mapping rows
// go into the T1 tree (input: code-page bytes to Unicode) or the T2/T3
// tables (output), rule segments to the rule application (rscpdl.h). The
// variants with control codes ("c"), with the system's own characters ("s")
// and with both ("S") are copies of the plain variant that share every
// unchanged table with it (copy on write).
//
// Load kinds: input 5 plain, 6 "c", 9 "s", 10 "S"; output 21, 22, 25, 26.
// Load selector: bits 0-1 which build rows apply (1 plain classes, 2 the
// control-code classes 2 to 4); bits 2-3 which characters (4 up to
// U+10FFFF, 8 only above, 0 all).
//
// Every failing step rolls the tables back, so a failed variant keeps its
// anchor 0. The caller holds the cache semaphore and the write permission;
// the loader takes no lock.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/cache/rscplrow.h"

// Prepares the loader (expected-error mask): 0.
int rscpli__load_init(int errmask);
// Ends the loader at shut-down: 0.
int rscplf__load_finish(int errmask);
// Whether tables can be loaded now: 0 when they can (always, since the
// repository is built in).
int rscplp__load_possible();

// Variant slot of a load kind (0 plain, 1 "c", 2 "s", 3 "S"); -1 for a
// number that is no load kind.
int rscplVariantOfKind(int kind);

// Loads the plain variant of the kind's side when its anchor is 0, then the
// variant the kind asks for. 0; RSCPEINVAL for no load kind; RSCPETOOLONG
// ("F1A") when the tables do not fit (the cache's overflow flag tells the
// lookup to invalidate and try once more); RSCPENOCONV when a segment is
// missing or the load gave the variant no tables; RSCPEINTERN for an empty
// code page or a damaged build list.
int rscplc__load_codepage(int kind, rscpLookupRow_t *row);

// Copies the variant src of a side into dst and loads the further segments
// of the selector into the copy. 0 or the failing code (dst then stays
// unloaded and the tables are rolled back).
int duplicate_and_add_in(rscpLookupRow_t *row, int src, int dst, int selector);
int duplicate_and_add_out(rscpLookupRow_t *row, int src, int dst, int selector);

// Loads the row's build list into t1 (input kinds) or t2 (output kinds).
int rscplcr__load_cp_recursive(int kind, rscpLookupRow_t *row, uint32_t *t1, uint16_t *t2,
                               int selector, int rowUse, int outMode, int inMode, int depth,
                               int copy);
// Loads one segment of the repository (build list, rule or mapping).
int rscplus5__load_unicode_seg_F5(int kind, rscpLookupRow_t *row, const ZOR_UC segid[5],
                                  uint32_t *t1, uint16_t *t2, int selector, int rowUse, int outMode,
                                  int inMode, int depth, int copy);
// Build rows by sequence number (qsort comparator over 8-byte rows).
int F5_TCPSBUILD_by_seq(const void *a, const void *b);
// The code-page file named by "rscp/file/codepage" (default "S++++.CPA",
// the four '+' becoming the code page): such a file carries nothing this
// library reads, so the result is RSCPEIO ("CPA") whether it exists or not;
// RSCPEINTERN ("CPF") for a pattern without four '+'.
int rscplucf__load_unicode_cp_file(int kind, rscpLookupRow_t *row);
