// SNC frames: the 24-byte "SNCFRAME" header with its optional extension,
// then token and data; the writer, the reader and the error frame.
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// Written by SncPMakeFrame at offset 0 and compared by SncPUnFrame before any other header byte is
// read; the array holds exactly eight characters with no terminator, so sizeof gives the compared
// length.
constexpr unsigned char kMagic[8] = {'S', 'N', 'C', 'F', 'R', 'A', 'M', 'E'};
constexpr size_t kBitmapLen = 4;
constexpr size_t kFieldLenLen = 2;
// Largest value of the two-byte length fields, which PutBE16 would otherwise cut silently to their
// low 16 bits.
constexpr size_t kMaxField = 0xFFFF;
// Senders before this protocol version wrote extensions of another layout.
constexpr uint8_t kFirstExtVersion = 3;

// Length rules: must be 0, must be non-zero, either.
enum : uint8_t { LEN_ZERO = 0, LEN_SET = 1, LEN_ANY = 2 };

// One row of length rules; type repeats the row's own index so that RuleOf can notice a table that
// no longer matches the enum.
struct FrameRule {
  int type;
  uint8_t token;
  uint8_t data;
};

// Indexed directly by frame type, so rows must stay in enum order. A FR_DATA_MIC frame, for
// example, needs both a token and data, while FR_DATA_WRAP carries a token and must have no data.
constexpr FrameRule snc_frame_check[SNC_FRAME_TYPES] = {
    {FR_REVERSE_REQ, LEN_ZERO, LEN_SET},   {FR_INIT_REQ, LEN_ZERO, LEN_ZERO},
    {FR_INIT, LEN_SET, LEN_ANY},           {FR_INIT_ACK, LEN_ZERO, LEN_ZERO},
    {FR_ACCEPT, LEN_SET, LEN_ANY},         {FR_ACCEPT_ACK, LEN_ZERO, LEN_ZERO},
    {FR_ACCEPT_FAILED, LEN_ZERO, LEN_ANY}, {FR_DATA_OPEN, LEN_ZERO, LEN_SET},
    {FR_DATA_MIC, LEN_SET, LEN_SET},       {FR_DATA_WRAP, LEN_SET, LEN_ZERO},
    {FR_SHUTDOWN, LEN_ZERO, LEN_ZERO},     {FR_SHUTDOWN_MSG, LEN_ZERO, LEN_SET},
    {FR_REJECTED, LEN_ZERO, LEN_ZERO},     {FR_ERROR, LEN_ZERO, LEN_ANY},
};

bool RuleHolds(uint8_t rule, size_t len) {
  return rule == LEN_ANY || (rule == LEN_ZERO ? len == 0 : len != 0);
}

// The row of type, or null (with the "BUG!" line) for a table out of order.
const FrameRule *RuleOf(int type) {
  // The index is not checked here: SncPCheckFrame has already limited type to the table.
  const FrameRule *row = &snc_frame_check[type];
  if (row->type != type) {
    SncPDevTraceErr(__FILE__, __LINE__, "SncPCheckFrame(): BUG! enum SNC_FRAME_T is messed up");
    return nullptr;
  }
  return row;
}

uint16_t BE16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t BE32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Keeps only the low 16 bits of v, so callers have to check the range first.
void PutBE16(unsigned char *p, size_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void PutBE32(unsigned char *p, size_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Packs the handle's three protection levels, two bits each, into flag bits 1-2 (minimum), 3-4
// (maximum) and 5-6 (in use); TakeQop undoes this. Minimum 1, maximum 3 and use 2 give 0x02 | 0x18
// | 0x40 = 0x5A.
uint16_t QopBits(const SNC_HDL_DESC *hdl) {
  return static_cast<uint16_t>(((hdl->qop_min & 3) << 1) | ((hdl->qop_max & 3) << 3) |
                               ((hdl->qop_use & 3) << 5));
}

// The triple counts only when complete and ordered.
void TakeQop(SNC_FRAME_INFO *fi) {
  const int lo = (fi->flags >> 1) & 3, hi = (fi->flags >> 3) & 3, use = (fi->flags >> 5) & 3;
  // A zero level or a use outside the range leaves all three fields as SncPUnFrame reset them, so
  // a frame type sent without these bits is no error.
  if (lo != 0 && hi != 0 && use != 0 && lo <= use && use <= hi) {
    fi->qop_min = lo;
    fi->qop_max = hi;
    fi->qop_use = use;
  }
}

// Reads the extension fields; false for a malformed extension.
bool ReadExtension(const unsigned char *ext, size_t ext_len, uint8_t version, SNC_FRAME_INFO *fi) {
  // Comes before the version test, so an extension of one to three bytes is refused even from an
  // old sender.
  if (ext_len < kBitmapLen) {
    SncPDevTraceErr(__FILE__, __LINE__, "  UnFrame: short header extension length");
    return false;
  }
  // The frame itself stays acceptable: the token is found through header_len, so an extension of
  // the older layout can be stepped over, with ext_bitmap left unset.
  if (version < kFirstExtVersion) {
    SncPDevTraceErr(__FILE__, __LINE__, "  UnFrame: ignoring header extensionsin Protocol V%u !",
                    static_cast<unsigned>(version));
    return true;
  }
  // Bit i announces field i. Fields follow in ascending bit order, each as a two-byte length and
  // its bytes, with nothing at all for a clear bit.
  fi->ext_bitmap = BE32(ext);
  size_t pos = kBitmapLen;
  for (int i = 0; i < SNC_EXT_FIELDS; ++i) {
    if (!(fi->ext_bitmap & (1u << i))) continue;
    // pos never passes ext_len, so this subtraction cannot wrap; the same holds for the check of
    // flen below.
    if (ext_len - pos < kFieldLenLen) {
      SncPDevTraceErr(__FILE__, __LINE__, "  UnFrame: ext_header field too large (%u)", 0u);
      return false;
    }
    const size_t flen = BE16(ext + pos);
    pos += kFieldLenLen;
    if (ext_len - pos < flen) {
      SncPDevTraceErr(__FILE__, __LINE__, "  UnFrame: ext_header field too large (%u)",
                      static_cast<unsigned>(flen));
      return false;
    }
    // The field points into the input buffer and is not a copy. An empty field keeps its bitmap
    // bit but has a null value, so readers must look at the length as well as the bit.
    fi->ext[i] = SNC_FRAME_FIELD{flen, flen ? ext + pos : nullptr};
    pos += flen;
  }
  if (ct_level >= 3) {
    SncPDevTrace(DPTRC_DETAIL, "      UnFrame: (ext_flags= 0x%08lx, ext_len= %u)\n",
                 static_cast<unsigned long>(fi->ext_bitmap), static_cast<unsigned>(ext_len));
    // Bytes can remain when a sender sets bits beyond the fields known here; they are ignored and
    // the frame is still accepted.
    if (pos < ext_len)
      SncPDevTrace(DPTRC_DETAIL, "UnFrame(): unparsed header ext. left (len=%u)--ignored.\n",
                   static_cast<unsigned>(ext_len - pos));
  }
  return true;
}

}  // namespace

// Accepts any number, because SncPUnFrame lets types outside the table through and traces them by
// this name.
const char *SncIFrameName(int type) {
  static const char *const kNames[SNC_FRAME_TYPES] = {
      "REVERSE_REQ", "INIT_REQ",      "INIT",      "INIT_ACK", "ACCEPT",
      "ACCEPT_ACK",  "ACCEPT_FAILED", "DATA_OPEN", "DATA_MIC", "DATA_WRAP",
      "SHUTDOWN",    "SHUTDOWN_MSG",  "REJECTED",  "ERROR"};
  return (type >= 0 && type < SNC_FRAME_TYPES) ? kNames[type] : "????";
}

int SncPCheckFrame(int type, size_t token_len, size_t data_len) {
  if (type < 0 || type >= SNC_FRAME_TYPES) return 0;
  const FrameRule *row = RuleOf(type);
  return row != nullptr && RuleHolds(row->token, token_len) && RuleHolds(row->data, data_len);
}

// Builds one frame in out: fixed header, extension, token, data. All length and type checks come
// before the allocation, so a frame refused by them leaves out untouched. An invalid hdl is
// allowed: the frame then has mechanism 0 and just the caller's flags, and no session counter
// moves.
int SncPMakeFrame(SNC_HDL hdl, const SNC_BUFFER *token, const SNC_BUFFER *data, int type,
                  uint16_t extra_flags, const SNC_FRAME_EXT *ext, SNC_BUFFER *out) {
  const size_t tlen = token ? token->used : 0;
  const size_t dlen = data ? data->used : 0;
  uint32_t bitmap = 0;
  size_t ext_len = 0;
  for (int i = 0; ext != nullptr && i < SNC_EXT_FIELDS; ++i) {
    // A null value means the field is absent, whereas a non-null value of length 0 is sent as an
    // empty field with its bit set.
    if (ext->field[i].value == nullptr) continue;
    // Field lengths and the header length are 16-bit on the wire.
    if (ext->field[i].length > kMaxField) return SNCERR_INTERNAL;
    bitmap |= 1u << i;
    ext_len += kFieldLenLen + ext->field[i].length;
  }
  // The bitmap is counted only if some field is present. Fields of 10 and 2 bytes give (2 + 10) +
  // (2 + 2) + 4 = 20, hence a header length of 44.
  if (bitmap != 0) ext_len += kBitmapLen;
  if (SNC_FRAME_HEADER + ext_len > kMaxField) return SNCERR_INTERNAL;
  if (tlen > 0xFFFFFFFFu || dlen > 0xFFFFFFFFu) return SNCERR_INTERNAL;
  if (type < 0 || type >= SNC_FRAME_TYPES) return SNCERR_INTERNAL;
  if (!SncPCheckFrame(type, tlen, dlen)) return SNCERR_INTERNAL;

  uint16_t flags = extra_flags;
  if (SncPValidHdl(hdl)) {
    flags |= hdl->frame_flags;
    // The levels are OR-ed in, so extra_flags and frame_flags must leave bits 1 to 6 clear for
    // these types, or the peer would read a mixture.
    if (type == FR_INIT_REQ || type == FR_INIT || type == FR_ACCEPT) flags |= QopBits(hdl);
  }
  const size_t header_len = SNC_FRAME_HEADER + ext_len;
  const size_t total = header_len + tlen + dlen;
  if (SncPAllocBuffer(out, tlen + dlen + ext_len, false) != SNCERR_OK) return SNCERR_NO_RESOURCE;

  unsigned char *p = out->data;
  memset(p, 0, header_len);
  memcpy(p, kMagic, sizeof kMagic);
  p[8] = static_cast<unsigned char>(type);
  p[9] = SNC_PROTOCOL_VERSION;
  PutBE16(p + 10, header_len);
  PutBE32(p + 12, tlen);
  PutBE32(p + 16, dlen);
  PutBE16(p + 20, SncPValidHdl(hdl) ? static_cast<uint16_t>(hdl->mech_id) : 0u);
  PutBE16(p + 22, flags);
  size_t pos = SNC_FRAME_HEADER;
  if (bitmap != 0) {
    PutBE32(p + pos, bitmap);
    pos += kBitmapLen;
    for (int i = 0; i < SNC_EXT_FIELDS; ++i) {
      // Driven by the bitmap from the first pass, so both passes cover the same fields and pos
      // ends at header_len.
      if (!(bitmap & (1u << i))) continue;
      PutBE16(p + pos, ext->field[i].length);
      pos += kFieldLenLen;
      if (ext->field[i].length) memcpy(p + pos, ext->field[i].value, ext->field[i].length);
      pos += ext->field[i].length;
    }
  }
  if (pos != header_len)
    SncPDevTraceErr(__FILE__, __LINE__,
                    "  MakeFrame(): Ooops, program error in header field extension!");
  if (tlen) memcpy(p + header_len, token->data, tlen);
  if (dlen) memcpy(p + header_len + tlen, data->data, dlen);
  out->used = total;
  if (SncPValidHdl(hdl)) ++hdl->frames_out;
  if (ct_level >= 3) {
    if (bitmap != 0)
      SncPDevTrace(DPTRC_DETAIL, "      MakeFrame: (ext_flags = 0x%08lx, ext_len = %u)",
                   static_cast<unsigned long>(bitmap), static_cast<unsigned>(ext_len));
    SncPDevTrace(DPTRC_DETAIL,
                 "      MakeFrame: (len=%d, token=%d, data=%d, flags=0x%04x) FR_%.32s >>\n",
                 static_cast<int>(total), static_cast<int>(tlen), static_cast<int>(dlen),
                 static_cast<unsigned>(flags), SncIFrameName(type));
  }
  return SNCERR_OK;
}

// Splits the first frame of in without copying: token, data and extension fields point into in and
// are valid only as long as its buffer. Bytes behind the frame are allowed, and total_len tells
// where they begin. On every failure *fi is reset, so no half-read frame is left to the caller.
int SncPUnFrame(SNC_HDL hdl, const SNC_BUFFER *in, SNC_FRAME_INFO *fi) {
  *fi = SNC_FRAME_INFO{};
  const size_t used = in ? in->used : 0;
  if (used < SNC_FRAME_HEADER || in->data == nullptr ||
      memcmp(in->data, kMagic, sizeof kMagic) != 0)
    return SNCERR_INVALID_FRAME;
  const unsigned char *p = in->data;
  fi->type = p[8];
  fi->version = p[9];
  fi->header_len = BE16(p + 10);
  // Both lengths come from the sender and are not to be used before the bounds check below.
  const size_t tlen = BE32(p + 12);
  const size_t dlen = BE32(p + 16);
  fi->mech_id = BE16(p + 20);
  fi->flags = BE16(p + 22);
  // A header shorter than the fixed part would put the token inside it and
  // leave a caller stepping through a buffer without progress.
  if (fi->header_len < SNC_FRAME_HEADER || fi->header_len > used || tlen > used - fi->header_len ||
      dlen > used - fi->header_len - tlen) {
    *fi = SNC_FRAME_INFO{};
    return SNCERR_INVALID_FRAME;
  }
  // The check subtracts from used instead of adding the lengths, so huge values cannot wrap past
  // it. With 100 bytes used, a 24-byte header and a 50-byte token, dlen may be at most 26.
  fi->total_len = fi->header_len + tlen + dlen;
  // A type beyond the table has no length rule and passes; judging it is left to the caller.
  if (fi->type < SNC_FRAME_TYPES && !SncPCheckFrame(fi->type, tlen, dlen)) {
    *fi = SNC_FRAME_INFO{};
    return SNCERR_INVALID_FRAME;
  }
  fi->token =
      gss_buffer_desc{tlen, tlen ? const_cast<unsigned char *>(p + fi->header_len) : nullptr};
  fi->data = gss_buffer_desc{
      dlen, dlen ? const_cast<unsigned char *>(p + fi->header_len + tlen) : nullptr};
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL,
                 "      UnFrame: (len=%d, token=%d, data=%d, flags=0x%04x) FR_%.32s <<\n",
                 static_cast<int>(fi->total_len), static_cast<int>(tlen), static_cast<int>(dlen),
                 static_cast<unsigned>(fi->flags), SncIFrameName(fi->type));
  TakeQop(fi);
  if (fi->header_len > SNC_FRAME_HEADER &&
      !ReadExtension(p + SNC_FRAME_HEADER, fi->header_len - SNC_FRAME_HEADER, fi->version, fi)) {
    *fi = SNC_FRAME_INFO{};
    return SNCERR_INVALID_FRAME;
  }
  // Counted last, so refused frames do not change the session's count.
  if (SncPValidHdl(hdl)) ++hdl->frames_in;
  return SNCERR_OK;
}

// Builds the answer to a wrong target name, the one code supported. It tells the peer this side's
// own name, in exported and printable form as far as available, along with the code.
int SncPMakeErrorFrame(SNC_HDL hdl, int code, uint16_t extra_flags, SNC_BUFFER *out) {
  if (code != SNCERR_WRONG_TARGET || !SncPValidHdl(hdl)) return SNCERR_INTERNAL;
  SNC_FRAME_EXT ext{};
  if (hdl->me.xp_name != nullptr && hdl->me.xp_type == SNC_XP_EXPORTED)
    ext.field[SNC_EXT_XPNAME] = SNC_FRAME_FIELD{hdl->me.xp_len, hdl->me.xp_name};
  size_t converted = 0;
  char *net = SncPExternalizeString(hdl->me.printable, strnlen(hdl->me.printable, SNC_PRNAME_MAX),
                                    256, &converted);
  // If the conversion yields nothing, the printable name is left out and the frame still goes out
  // with its code.
  if (net != nullptr && converted > 0)
    ext.field[SNC_EXT_PRNAME] =
        SNC_FRAME_FIELD{converted, reinterpret_cast<const unsigned char *>(net)};
  // Codes are negative here and travel as positive big-endian numbers; with the high byte fixed at
  // 0, this holds for magnitudes up to 255.
  static const unsigned char kCode[2] = {0x00, static_cast<unsigned char>(-SNCERR_WRONG_TARGET)};
  ext.field[SNC_EXT_ERRCODE] = SNC_FRAME_FIELD{sizeof kCode, kCode};
  unsigned char zero = 0;
  SNC_BUFFER data{&zero, 0, 0, 1};
  int rc = SncPMakeFrame(hdl, nullptr, &data, FR_ERROR, extra_flags, &ext, out);
  // The extension only borrows net, so it may be freed only after SncPMakeFrame has copied the
  // bytes.
  SncPXFree(&net);
  return rc;
}

// Returns the peer's code as a negative number, or SNC_ERR_NO_CODE if the frame has no usable one:
// the bytes 00 05 become -5. A valid session goes to the error state in either case.
int SncPReceiveErrorFrame(SNC_HDL hdl, const SNC_FRAME_INFO *fi) {
  static const char *const kFn = "SncPReceiveErrorFrame";
  int code = SNC_ERR_NO_CODE;
  const SNC_FRAME_FIELD &f3 = fi->ext[SNC_EXT_ERRCODE];
  // A code of 0 would report the peer's error as success.
  if ((fi->ext_bitmap & (1u << SNC_EXT_ERRCODE)) && f3.length == 2 && BE16(f3.value) != 0)
    code = -static_cast<int>(BE16(f3.value));
  else
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Error code missing in ERROR-Frame!", kFn);
  // Texts are converted only when there is a code; both results are owned here and released below,
  // after the error record has been made.
  if (code != SNC_ERR_NO_CODE) {
    const SNC_FRAME_FIELD &f4 = fi->ext[SNC_EXT_ERRTEXT];
    const SNC_FRAME_FIELD &f2 = fi->ext[SNC_EXT_PRNAME];
    char *message =
        f4.length ? SncPLocalizeString(reinterpret_cast<const char *>(f4.value), f4.length, 256)
                  : nullptr;
    char *claimed =
        f2.length ? SncPLocalizeString(reinterpret_cast<const char *>(f2.value), f2.length, 256)
                  : nullptr;
    // The frame is unprotected: whatever name it claims is shown, never
    // taken as the peer's name or a new target.
    if (code == SNCERR_WRONG_TARGET)
      SncPErrFunc(hdl, nullptr, code, kFn, nullptr, 0, 0, message ? message : "", "answer from",
                  claimed ? claimed : "", 0, __FILE__, __LINE__,
                  SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO);
    else if (ct_level >= 3)
      SncPDevTrace(DPTRC_DETAIL, "%.32s(): Unexpected Error %d from remote\n", kFn, code);
    SncPXFree(&message);
    SncPXFree(&claimed);
  }
  if (SncPValidHdl(hdl)) hdl->state = SNC_STATE_ERROR;
  return code;
}
