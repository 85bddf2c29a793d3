// The gateway message header: lengths by version, conversion for older
// partners, widening of received zor_params blocks, wire-field copies.
#include "krn/gw/gwhdr.h"

#include <cstdlib>
#include <cstring>

#include "krn/dptrc/dptrc.h"
#include "zoruc.h"
#include "zorresult.h"

namespace {

// A wire byte as a system character and back: the 8-bit build copies, the
// 16-bit build takes a byte as 0..255 and a character beyond as "#".
inline ZOR_UC NetToUc(char c) { return static_cast<ZOR_UC>(static_cast<unsigned char>(c)); }
inline char UcToNet(ZOR_UC c) {
#if ZOR_UC_WIDTH == 16
  if (c > 0xFF) return '#';
#endif
  return static_cast<char>(c);
}

// The field length under the copy rules.
template <typename C>
int FieldLen(const C *src, int srcLen, int terminate, int stopAtBlank) {
  // A null source or a length of zero or less counts as an empty field, so the copy loop in
  // CopyField never touches src in that case.
  if (src == nullptr || srcLen <= 0) return 0;
  // With neither flag the field has a fixed width: NULs and blanks inside it count as text, and
  // src must hold srcLen characters.
  if (!terminate && !stopAtBlank) return srcLen;
  // The length test comes first, so a field without any NUL is read no further than srcLen. With
  // stopAtBlank "AB CD" gives 2; with terminate alone it gives 5.
  int n = 0;
  while (n < srcLen && src[n] != 0 && !(stopAtBlank && src[n] == ' ')) ++n;
  return n;
}

// The gateway's requests: code, name, parameter block, trace lines.
constexpr int kFull = GW_ZOR_PARAMS_LEN;
using Q = GwReqLines;
using A = GwAnsLines;
using P = GwParamsLines;
// Filler for rows whose len_label is null; there the name_len position says nothing about the
// request.
constexpr GwHdrAt kNoLen = GwHdrAt::name_len;
// The params_len column does two jobs in GwCheckReceivedZorParams: it is the size a short block is
// widened to and the most a request may carry. Changing it changes which messages are refused.
constexpr GwRequestRow kRequests[] = {
    // clang-format off
    {F_NO_REQUEST,              cU("NO_REQUEST"),              kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_INITIALIZE_CONVERSATION, cU("INITIALIZE_CONVERSATION"), kFull, Q::names,       A::none,        nullptr,           nullptr,       kNoLen, P::long_names},
    {F_ACCEPT_CONVERSATION,     cU("ACCEPT_CONVERSATION"),     kFull, Q::none,        A::accept,      nullptr,           nullptr,       kNoLen, P::none},
    {F_ALLOCATE,                cU("ALLOCATE"),                kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_SEND_DATA,               cU("SEND_DATA"),               kFull, Q::send_length, A::req_to_send, cU("Send Length"), nullptr,       kNoLen, P::none},
    {F_ASEND_DATA,              cU("ASEND_DATA"),              kFull, Q::send_length, A::req_to_send, cU("Send Length"), nullptr,       kNoLen, P::none},
    {F_RECEIVE,                 cU("RECEIVE"),                 kFull, Q::number,      A::receive,     cU("Req Length"),  nullptr,       kNoLen, P::none},
    {F_ARECEIVE,                cU("ARECEIVE"),                kFull, Q::number,      A::receive,     cU("Req Length"),  nullptr,       kNoLen, P::none},
    {F_DEALLOCATE,              cU("DEALLOCATE"),              kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_SET_TP_NAME,             cU("SET_TP_NAME"),             GW_ZOR_PARAMS_TPN_LEN, Q::name, A::none, cU("TP"),        cU("TP len"),  GwHdrAt::name_len, P::long_tp},
    {F_SET_PARTNER_LU_NAME,     cU("SET_PARTNER_LU_NAME"),     GW_ZOR_PARAMS_LUN_LEN, Q::name, A::none, cU("LU"),        cU("LU len"),  GwHdrAt::name_len, P::long_lu},
    // the password is never shown
    {F_SET_SECURITY_PASSWORD,   cU("SET_SECURITY_PASSWORD"),   kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_SET_SECURITY_USER_ID,    cU("SET_SECURITY_USER_ID"),    kFull, Q::user,        A::none,        cU("Sec Usr"),     cU("SecUsrLn"), GwHdrAt::user_len, P::none},
    {F_SET_SECURITY_TYPE,       cU("SET_SECURITY_TYPE"),       kFull, Q::number,      A::none,        cU("Sec Type"),    nullptr,       kNoLen, P::none},
    {F_SET_CONVERSATION_TYPE,   cU("SET_CONVERSATION_TYPE"),   kFull, Q::number,      A::none,        cU("Conv Type"),   nullptr,       kNoLen, P::none},
    {F_EXTRACT_TP_NAME,         cU("EXTRACT_TP_NAME"),         kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_FLUSH,                   cU("FLUSH"),                   kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_ALLOCATE,            cU("ZOR_ALLOCATE"),            kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_INIT,                cU("ZOR_INIT"),                kFull, Q::names,       A::none,        nullptr,           nullptr,       kNoLen, P::init},
    {F_ZOR_SEND,                cU("ZOR_SEND"),                GW_ZOR_PARAMS_SEND_LEN, Q::none, A::receive_if_asked, nullptr, nullptr, kNoLen, P::send_block},
    {F_AZOR_SEND,               cU("AZOR_SEND"),               GW_ZOR_PARAMS_SEND_LEN, Q::none, A::none, nullptr,        nullptr,       kNoLen, P::send_block},
    {F_ZOR_SYNC,                cU("ZOR_SYNC"),                kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_PING,                cU("ZOR_PING"),                kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_REGTP,               cU("ZOR_REGTP"),               kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_UNREGTP,             cU("ZOR_UNREGTP"),             kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_ACCPTP,              cU("ZOR_ACCPTP"),              kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_UNACCPTP,            cU("ZOR_UNACCPTP"),            kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_CANCTP,              cU("ZOR_CANCTP"),              kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_SET_UID,             cU("ZOR_SET_UID"),             kFull, Q::new_uid,     A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_CANCEL,              cU("ZOR_CANCEL"),              kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    {F_ZOR_CANCELED,            cU("ZOR_CANCELED"),            kFull, Q::none,        A::none,        nullptr,           nullptr,       kNoLen, P::none},
    // clang-format on
};

int FullParamsLen(unsigned char request) { return GwRequestParamsLen(request); }

// The length an older sender (zor_params_len 0) put behind its request.
int InferredParamsLen(const appc_hdr *h) {
  // The lengths fit the layout when counted from the end of the 340-byte block, because an older
  // block lacks leading fields: 340 - 295 = 45 is the offset of cpic_timeout, and 340 - 268 = 72
  // that of long_LU_name. The tests run in order and the first bit found decides, so a header with
  // both Info3 bits gives 340.
  if (h->req_type == F_INITIALIZE_CONVERSATION || h->req_type == F_ZOR_INIT) {
    if (h->info3 & GW_DIST_TRACE) return 340;
    if (h->info3 & GW_EXTENDED_INIT_OPTIONS) return 295;
    if (h->info2 & WITH_LONG_LU_NAME) return 268;
    if (h->info2 & WITH_LONG_HOSTADDR) return 124;
    return 268;
  }
  // Other requests are taken to carry their full block, so nothing is widened for them; the caller
  // still checks this length against the bytes that arrived.
  return FullParamsLen(h->req_type);
}

// One thread's ring of ten scratch buffers. Each buffer holds capacity
// characters and one more for a terminator that is always there.
template <typename C>
struct ScratchRing {
  C *buf[10] = {};
  int cap[10] = {};
  // Starts at -1 because Next advances before it picks, which makes buffer 0 the first one handed
  // out.
  int index = -1;
  ~ScratchRing() {
    for (C *b : buf) std::free(b);
  }
  // The next buffer with room for need characters, or null.
  C *Next(int need, int *capacity) {
    index = (index + 1) % 10;
    // References into the arrays, so that a new buffer and its capacity are stored back in the
    // ring and the destructor frees the right pointer.
    C *&b = buf[index];
    int &c = cap[index];
    // A buffer is also resized when it is more than 1000 characters too large, so one long text
    // does not hold its memory for good: with a capacity of 2000 and a need of 9, 2000 > 1009 and
    // it shrinks to 9. On an empty slot realloc acts as malloc.
    if (b == nullptr || c < need || c > need + 1000) {
      C *nb = static_cast<C *>(std::realloc(b, (static_cast<size_t>(need) + 1) * sizeof(C)));
      if (nb == nullptr) {
        // A failed realloc leaves the old block allocated and still in the slot, where the
        // destructor frees it. Capacity 0 makes the next request for one or more characters try
        // again.
        c = 0;
        return nullptr;
      }
      b = nb;
      c = need;
    }
    b[c] = 0;
    *capacity = c;
    return b;
  }
};

// The rings of the texts the conversions hand out: the calling thread's, and
// readable after the thread ended until a later thread takes its ring (a
// thread's own rings were freed by its end under a caller that still held
// a text).
ZorLasting<ZorResultStore<ScratchRing<ZOR_UC>>> gNetToUc;
ZorLasting<ZorResultStore<ScratchRing<char>>> gUcToNet;

}  // namespace

// Writes bytes 45 to 55 of the block and nothing else. It does not set GW_EXTENDED_INIT_OPTIONS in
// the header, and the caller's net_protocol is ignored.
void GwPutInitOpt(zor_params *params, const init_opt *options) {
  if (params == nullptr || options == nullptr) return;
  GwPut32(params->cpic_timeout, static_cast<uint32_t>(options->cpic_timeout));
  GwPut32(params->keepalive_timeout, static_cast<uint32_t>(options->keepalive_timeout));
  params->export_trace = options->export_trace;
  params->start_type = static_cast<unsigned char>(options->start_type);
  params->net_protocol = 0;
}

// Lengths do not rise with the version: 5 is shorter than 4. Callers therefore compare lengths
// rather than version numbers, and take 0 to mean a version that can't be handled.
int GwHdrLen2(int version) {
  switch (version) {
    case 1: return 76;
    case 2:
    case 3: return 100;
    case 4: return 138;
    case 5: return 78;
    case 6: return APPC_HDR_LEN;
    default: return 0;
  }
}

int GwHdrLen(const void *header) {
  if (header == nullptr) return 0;
  // Reads one byte without knowing the message length, so the buffer must have that byte even when
  // the message is empty.
  return GwHdrLen2(*static_cast<const unsigned char *>(header));
}

// From version 6 to 5 the lengths are 80 and 78: the start moves up by 2, conn_idx at 78 is
// dropped and the total falls by 2. From 6 to 4 the start moves down by 58 and bytes 80 to 137 of
// the new header are zero. The caller must go on with the returned pointer, since the old one no
// longer marks the start.
unsigned char *GwOutCheck(unsigned char *header, int partnerVersion, int *totalLength) {
  if (header == nullptr || header[0] == partnerVersion) return header;
  const int oldLen = GwHdrLen2(header[0]);
  const int newLen = GwHdrLen2(partnerVersion);
  // A version without a length would drop or invent the whole header.
  if (oldLen == 0 || newLen == 0) return header;
  DPTRC(2, tf, cU("%s: corrected input/output\n"), cU("GwOutCheck"));
  // Set before the move, so that the new version byte travels with the header.
  header[0] = static_cast<unsigned char>(partnerVersion);
  // Versions 2 and 3 are both 100 bytes, so between them the version byte is the whole conversion.
  if (oldLen == newLen) return header;
  if (totalLength != nullptr) *totalLength += newLen - oldLen;
  if (newLen < oldLen) {
    unsigned char *start = header + (oldLen - newLen);
    // The old and new positions overlap, which memcpy would not allow.
    std::memmove(start, header, static_cast<size_t>(newLen));
    return start;
  }
  // This points in front of the header passed in; the sender must own those bytes, 58 of them for
  // version 6 to 4.
  unsigned char *start = header - (newLen - oldLen);
  std::memmove(start, header, static_cast<size_t>(oldLen));
  std::memset(start + oldLen, 0, static_cast<size_t>(newLen - oldLen));
  return start;
}

int GwCheckReceivedZorParams(unsigned char *message, int *messageLength, int *paramsLength) {
  static const ZOR_UC fn[] = cU("GwCheckReceivedZorParams");
  // Cleared first, so that every refusal below leaves it at 0.
  if (paramsLength != nullptr) *paramsLength = 0;
  if (message == nullptr || messageLength == nullptr || paramsLength == nullptr) {
    DPTRC(1, tf, cU("%s: null argument\n"), fn);
    return GW_HDR_EREFUSED;
  }
  // The record consists of byte arrays only, so it can lie at any address. The fields used here
  // end at byte 30, inside even the 76-byte header of version 1.
  appc_hdr *h = reinterpret_cast<appc_hdr *>(message);
  const int hdrLen = GwHdrLen(message);
  if (hdrLen == 0 || *messageLength < hdrLen) {
    DPTRC(1, tf, cU("%s: header version %d with %d bytes refused\n"), fn, message[0],
          *messageLength);
    return GW_HDR_EREFUSED;
  }
  if (!(h->info & WITH_GW_ZOR_PARAMS_HDR)) return GW_HDR_OK;
  const int full = FullParamsLen(h->req_type);
  // A length of 0 marks an older sender; its block size is then inferred from the request code and
  // the info bits.
  int received = static_cast<int>(GwGet16(h->zor_params_len));
  if (received == 0) received = InferredParamsLen(h);
  // This can be more than the block, as request data may stand between the header and the block.
  const int behind = *messageLength - hdrLen;
  // The block is the end of the message: a length beyond the bytes that
  // came, or beyond what the request can carry, would move foreign memory.
  if (received > behind || received > full) {
    DPTRC(1, tf,
          cU("%s: zor_params of %d bytes refused (%d bytes behind the header, at most %d)\n"), fn,
          received, behind, full);
    return GW_HDR_EREFUSED;
  }
  // Example: a version 6 F_ZOR_INIT of 375 bytes with length 0 and only GW_EXTENDED_INIT_OPTIONS
  // set in Info3. The inferred 295 equals the 375 - 80 bytes behind the header, so the block
  // starts at 80 and grows by 45. It moves to 125, bytes 80 to 124 become zero, and the message is
  // 420 bytes long.
  if (received < full) {
    unsigned char *block = message + (*messageLength - received);
    const int grow = full - received;
    // The move must come before the zeroing, because the zeroed range covers the old start of the
    // block.
    std::memmove(block + grow, block, static_cast<size_t>(received));
    std::memset(block, 0, static_cast<size_t>(grow));
    *messageLength += grow;
    // With the full length in the header, a second call on the same message finds nothing left to
    // widen.
    GwPut16(h->zor_params_len, static_cast<unsigned>(full));
    DPTRC(2, tf, cU("%s: expand received zor_params hdr (%u -> %u bytes)\n"), fn,
          static_cast<unsigned>(received), static_cast<unsigned>(full));
  }
  *paramsLength = full;
  return GW_HDR_OK;
}

namespace {

// The copy rules of both directions; conv turns one character over.
template <typename D, typename S, typename Conv>
int CopyField(D *dst, int dstSize, const S *src, int srcLen, int terminate, int stopAtBlank,
              Conv conv) {
  const int len = FieldLen(src, srcLen, terminate, stopAtBlank);
  // With terminate one place is kept for the NUL, which the caller writes. A longer text is cut
  // without any sign in the return value.
  const int room = terminate ? dstSize - 1 : dstSize;
  const int placed = len < room ? len : room;
  for (int i = 0; i < placed; ++i) dst[i] = conv(src[i]);
  return placed;
}

}  // namespace

int GwCpyNetToUc(ZOR_UC *dst, int *dstLen, int dstSize, const char *src, int srcLen, int terminate,
                 int stopAtBlank) {
  int placed = 0;
  if (dst != nullptr && dstSize > 0) {
    placed = CopyField(dst, dstSize, src, srcLen, terminate, stopAtBlank, NetToUc);
    // Without terminate one final NUL is left out of the count but stays in dst: "AB" with one NUL
    // behind it, copied as 3 characters, reports 2.
    if (terminate)
      dst[placed] = 0;
    else if (placed > 0 && dst[placed - 1] == 0)
      --placed;
  }
  if (dstLen != nullptr) *dstLen = placed;
  return 0;
}

int GwCpyUcToNet(char *dst, int *dstLen, int dstSize, const ZOR_UC *src, int srcLen, int terminate,
                 int stopAtBlank) {
  int placed = 0;
  if (dst != nullptr && dstSize > 0) {
    placed = CopyField(dst, dstSize, src, srcLen, terminate, stopAtBlank, UcToNet);
    if (terminate) {
      // In range because CopyField kept a place free. The count includes this NUL, so "AB" reports
      // 3.
      dst[placed++] = 0;
    } else if (!stopAtBlank) {
      // Fills a fixed-width wire field: "AB" into 8 bytes gets six blanks and reports 8. With
      // stopAtBlank alone there is neither padding nor a NUL, so the caller needs the count.
      std::memset(dst + placed, ' ', static_cast<size_t>(dstSize - placed));
      placed = dstSize;
    }
  }
  if (dstLen != nullptr) *dstLen = placed;
  return 0;
}

// A reused buffer may be larger than this copy and still hold an earlier,
// longer text: the copy is held to count + 1 characters and ended right
// behind what it placed, so a "%s" never reads on into the earlier text.
const ZOR_UC *GwConvNetToUc(const char *src, int count, int terminate, int stopAtBlank) {
  if (count < 0) count = 0;
  int capacity = 0;
  auto *ring = gNetToUc.value.MineOrNull();
  // Asks for count + 1 characters, and the ring adds one more, so writing the end at index count +
  // 1 still stays inside the buffer.
  ZOR_UC *b = ring != nullptr ? ring->Next(count + 1, &capacity) : nullptr;
  if (b == nullptr) return cU("");
  int placed = 0;
  GwCpyNetToUc(b, &placed, count + 1, src, count, terminate, stopAtBlank);
  b[placed] = 0;
  return b;
}

const char *GwConvUcToNet(const ZOR_UC *src, int count, int terminate, int stopAtBlank) {
  if (count < 0) count = 0;
  int capacity = 0;
  auto *ring = gUcToNet.value.MineOrNull();
  char *b = ring != nullptr ? ring->Next(count + 1, &capacity) : nullptr;
  if (b == nullptr) return "";
  int placed = 0;
  GwCpyUcToNet(b, &placed, count + 1, src, count, terminate, stopAtBlank);
  // With terminate the count already includes a NUL, so this writes a second one. With neither
  // flag it is the only one: "ABC" with count 3 is padded to 4 characters and ended at index 4.
  b[placed] = 0;
  return b;
}

const ZOR_UC *ZOR_CMPRCONVID(const char *convId, ZOR_UC *out) {
  // Neither flag is set, so all 8 characters are copied, blanks included. A null convId gives an
  // empty text here, while with out given it leaves out unchanged.
  if (out == nullptr) return GwConvNetToUc(convId, 8, 0, 0);
  if (convId != nullptr)
    for (int i = 0; i < 8; ++i) out[i] = NetToUc(convId[i]);
  return out;
}

// The row belongs to the static table, so the pointer stays valid and must not be freed.
const GwRequestRow *GwRequestRowOf(int code) {
  for (const GwRequestRow &row : kRequests)
    if (row.code == code) return &row;
  return nullptr;
}

int GwRequestParamsLen(int code) {
  const GwRequestRow *row = GwRequestRowOf(code);
  // A code without a row gets the largest size, so GwCheckReceivedZorParams accepts blocks up to
  // 340 bytes for it and widens shorter ones to that.
  return row != nullptr ? row->params_len : GW_ZOR_PARAMS_LEN;
}
