// Constant tables of the UTF converter family and its error hook.
#include <atomic>

#include "krn/rscp/characters/rscpu.h"

// These tables drive UTF-8 decoding and encoding by plain indexing, and an exchangeable hook below
// receives the family's errors. A lead byte looked up here yields its count of trail bytes, and
// that count then picks the entry in offsetsFromUTF8 and minValForLength. The value 6 marks bytes
// that cannot start a character: 80 to BF, FE and FF.
const uint8_t bytesFromUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 70
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 80
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 90
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // A0
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // B0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // D0
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // E0
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6,  // F0
};

// Control bytes (7) are refused by the NoCC readers before anything else.
const uint8_t bytesFromUTF8NoCC[256] = {
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 00
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // 10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,  // 70
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 80
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // 90
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // A0
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,  // B0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // D0
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // E0
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6,  // F0
};

// Subtracting the entry strips all marker bits at once after the bytes were summed with shifts of
// six. E2 82 AC sums to 0xE412C, and less 0xE2080 that is 0x20AC. The longest forms rely on
// unsigned wrap-around. Entries 6 and 7 keep the refusal codes inside the array.
const uint32_t offsetsFromUTF8[8] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080,
                                     0xFA082080, 0x82082080, 0,          0};
// Smallest value that needs this many trail bytes; anything below is an overlong form. C0 80
// decodes to 0, under the 0x80 for one trail byte.
const int32_t minValForLength[8] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000, 0, 0};
// Indexed by the total length, not by the trail count: 0x20AC takes three bytes, so its lead is
// 0xE0 | 2 = 0xE2.
const uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

namespace {

// Installed at start-up but read by every member's failure from any thread.
std::atomic<rscpHook_rscpe__error_t> g_errorHook{rscph_rscpe__error};

}  // namespace

// Default hook: ignores the details and hands the code back, so a failing call can return it
// unchanged.
int rscph_rscpe__error(int rc, ZOR_UC, int, const ZOR_UC *, int, int, const ZOR_UC *,
                       const ZOR_UC *, const ZOR_UC *, int, const ZOR_UC *, int) {
  return rc;
}

// Null restores the default, which keeps the pointer callable without a test. The release store
// pairs with the acquire loads below.
void rscpSetHook_rscpe__error(rscpHook_rscpe__error_t fn) {
  g_errorHook.store(fn != nullptr ? fn : rscph_rscpe__error, std::memory_order_release);
}

rscpHook_rscpe__error_t rscpGetHook_rscpe__error() {
  return g_errorHook.load(std::memory_order_acquire);
}

// The pointer is loaded once per call, so a hook exchanged meanwhile takes effect from the next
// error on.
int rscpHook_rscpe__error(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location,
                          int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1,
                          const ZOR_UC *p2, int l2) {
  return g_errorHook.load(std::memory_order_acquire)(rc, source, expected, what, location, line,
                                                     text, key, p1, l1, p2, l2);
}
