// SNC frames: our writer and reader against a Python codec written from the
// frame tables (both ways, every type, with and without extension and QOP
// bits), the reader's refusals, and the error frame.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/include/hostproc_win.h"
#else
#include <unistd.h>
#endif

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/krn/snc/snc_testutil.h"

namespace {

// Hex of n bytes, "-" for none (the codec's word for an absent part).
std::string FrameHex(const unsigned char *p, size_t n) { return n ? SncHex(p, n) : "-"; }

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time. The codec's "-" gives an empty result because the loop needs a full
// pair, and an odd last digit is dropped for the same reason. A pair that does not start with a
// number makes std::stoi throw.
Bytes Unhex(const std::string &h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The Python codec over lines, one answer line each.
#ifdef _WIN32
std::vector<std::string> Codec(const char *mode, const std::vector<std::string> &lines) {
  wintest::HostProcess p({PythonPath(), SourceRoot() + "/tests/peers/snc_frame_codec.py", mode});
  for (const std::string &l : lines) p.Send(l);
  // The input is closed before the answers are read, so a codec that reads up to end of file can
  // finish instead of both sides waiting.
  p.CloseInput();
  std::istringstream all(p.ReadAll());
  std::vector<std::string> out;
  for (std::string l; std::getline(all, l);) out.push_back(l);
  return out;
}
#else
// A pipe from popen in mode "r" carries only the codec's output, so its input goes through a
// temporary file. Failures show up as missing answers, which the callers catch by comparing
// contents or counts.
std::vector<std::string> Codec(const char *mode, const std::vector<std::string> &lines) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/snc_frame_inXXXXXX";
  const int fd = mkstemp(path);
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  // A short write counts as a failure too, since the codec would otherwise answer for only part of
  // the lines.
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  close(fd);
  const std::string cmd =
      PythonPath() + " " + SourceRoot() + "/tests/peers/snc_frame_codec.py " + mode + " < " + path;
  std::vector<std::string> out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    // A line longer than this buffer would be split into two answers and shift all that follow;
    // the frames used here are far shorter.
    char line[65536];
    while (fgets(line, sizeof line, p) != nullptr) {
      std::string l(line);
      while (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    pclose(p);
  }
  // pclose has waited for the codec by now, so nothing still reads the file.
  unlink(path);
  return out;
}
#endif

// A session record as frames see it: mechanism id, QOP triple, refresh bit.
struct Session {
  // The triple 1, 3, 2 has three different values, so a mix-up of minimum, maximum and used QOP
  // shows in the flags. ExpectedFlags repeats these numbers and must change with them.
  Session() {
    SncPSessionInit(&hdl, SNC_TRANSPORT_APP);
    hdl->mech_id = 2;
    hdl->qop_min = 1;
    hdl->qop_max = 3;
    hdl->qop_use = 2;
  }
  // The two names are freed separately and before the record, because they are members of it and
  // could not be reached afterwards.
  ~Session() {
    SncPSessionCleanup(hdl, true, true);
    SncPFreeName(&hdl->me);
    SncPFreeName(&hdl->peer);
    SncPXFree(&hdl);
  }
  SNC_HDL hdl = nullptr;
};

// One frame to write or read: ext says whether the test adds its extension fields, and extra holds
// flag bits beyond the QOP and refresh bits.
struct FrameCase {
  int type;
  Bytes token, data;
  bool ext;
  uint16_t extra;
};

// Token and data that every type's rule allows (data also where optional).
std::vector<FrameCase> AllTypes() {
  std::vector<FrameCase> cases;
  for (int t = 0; t < SNC_FRAME_TYPES; ++t)
    for (int variant = 0; variant < 2; ++variant) {
      // Variant 0 is the plain frame; variant 1 has both the extension and the forced flag, so
      // each type is tried with and without them.
      FrameCase c{t, {}, {}, variant == 1, static_cast<uint16_t>(variant ? SNC_FRF_FORCED : 0)};
      // Asks the frame rule itself whether a 3-byte token is allowed, either alone or with 5 bytes
      // of data, so no second table of types is kept here.
      if (SncPCheckFrame(t, 3, 0) || SncPCheckFrame(t, 3, 5)) c.token = {0xa1, 0xa2, 0xa3};
      // Data that is optional appears only in variant 1, so both forms get tested. Data that is
      // required appears in both variants, because leaving it out would break the type's rule.
      if (SncPCheckFrame(t, c.token.size(), 5) &&
          (variant == 1 || !SncPCheckFrame(t, c.token.size(), 0)))
        c.data = {'h', 'e', 'l', 'l', 'o'};
      cases.push_back(c);
    }
  return cases;
}

const unsigned char kXp[] = {0x00, 0x02, 0x04, 0x01, 0x00};
const unsigned char kName[] = {'p', ':', 'a'};

// Only the three types that negotiate carry the QOP triple: minimum from bit 1, maximum from bit
// 3, used value from bit 5. For 1, 3, 2 that is 2 + 24 + 64 = 90, combined with the other flags.
uint16_t ExpectedFlags(int type, uint16_t extra, uint16_t refresh) {
  uint16_t f = extra | refresh;
  if (type == FR_INIT_REQ || type == FR_INIT || type == FR_ACCEPT)
    f |= (1 << 1) | (3 << 3) | (2 << 5);
  return f;
}

TEST(SncFrames, OurWriterAgainstTheReferenceDecoder) {
  Session s;
  // Set on the session and not passed to the writer, so the decoded flags show that the writer
  // adds it to every frame by itself.
  s.hdl->frame_flags = SNC_FRF_REFRESH;
  std::vector<std::string> written, want;
  for (const FrameCase &c : AllTypes()) {
    SNC_BUFFER tok{const_cast<unsigned char *>(c.token.data()), 0, 0, c.token.size()};
    SNC_BUFFER dat{const_cast<unsigned char *>(c.data.data()), 0, 0, c.data.size()};
    SNC_FRAME_EXT ext{};
    ext.field[0] = {sizeof kXp, kXp};
    ext.field[2] = {sizeof kName, kName};
    ext.field[5] = {0, kName};  // present with no bytes
    SNC_BUFFER out{};
    ASSERT_EQ(SncPMakeFrame(s.hdl, &tok, &dat, c.type, c.extra, c.ext ? &ext : nullptr, &out),
              SNCERR_OK)
        << c.type;
    written.push_back(FrameHex(out.data, out.used));
    // With the extension: 24 fixed bytes, 4 for the bitmap, then a 2-byte length before each of
    // the fields of 5, 3 and 0 bytes, which makes 42.
    const size_t hlen = c.ext ? 24 + 4 + 2 + 5 + 2 + 3 + 2 : 24;
    std::ostringstream line;
    // The order is the codec's answer format: type, version, header length, mechanism, flags,
    // bitmap, fields, token, data. Bitmap 0x25 stands for fields 0, 2 and 5 and is printed in
    // decimal, as 37.
    line << c.type << " 6 " << hlen << " 2 " << ExpectedFlags(c.type, c.extra, SNC_FRF_REFRESH)
         << " " << (c.ext ? 0x25 : 0) << " " << (c.ext ? "0=0002040100,2=703a61,5=" : "-") << " "
         << FrameHex(c.token.data(), c.token.size()) << " "
         << FrameHex(c.data.data(), c.data.size());
    want.push_back(line.str());
    EXPECT_EQ(out.used, hlen + c.token.size() + c.data.size());
    SncPFreeBuffer(&out);
  }
  EXPECT_EQ(Codec("decode", written), want);
  EXPECT_EQ(s.hdl->frames_out, want.size());
}

TEST(SncFrames, ReferenceEncoderAgainstOurReader) {
  Session s;
  std::vector<std::string> lines;
  const std::vector<FrameCase> cases = AllTypes();
  for (const FrameCase &c : cases) {
    std::ostringstream line;
    // Mechanism 77 differs from the session's 2, so the check below proves that the reader reports
    // the value from the frame and not the session's.
    line << c.type << " " << ExpectedFlags(c.type, c.extra, 0) << " 77 6 "
         << (c.ext ? "0=0002040100,2=703a61,4=" : "-") << " "
         << FrameHex(c.token.data(), c.token.size()) << " "
         << FrameHex(c.data.data(), c.data.size());
    lines.push_back(line.str());
  }
  const std::vector<std::string> frames = Codec("encode", lines);
  // Must stop the test on a mismatch, since the loop indexes frames by the position of the case.
  ASSERT_EQ(frames.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const FrameCase &c = cases[i];
    SCOPED_TRACE(lines[i]);
    Bytes bytes = Unhex(frames[i]);
    bytes.push_back(0xEE);  // whatever follows a frame is not its business
    SNC_BUFFER in{bytes.data(), 0, 0, bytes.size()};
    SNC_FRAME_INFO fi{};
    ASSERT_EQ(SncPUnFrame(s.hdl, &in, &fi), SNCERR_OK);
    EXPECT_EQ(fi.type, c.type);
    EXPECT_EQ(fi.version, 6);
    EXPECT_EQ(fi.mech_id, 77);
    EXPECT_EQ(fi.total_len, bytes.size() - 1);
    const bool qop = c.type == FR_INIT_REQ || c.type == FR_INIT || c.type == FR_ACCEPT;
    EXPECT_EQ(fi.qop_min, qop ? 1 : 0);
    EXPECT_EQ(fi.qop_max, qop ? 3 : 0);
    EXPECT_EQ(fi.qop_use, qop ? 2 : 0);
    EXPECT_EQ(FrameHex(static_cast<unsigned char *>(fi.token.value), fi.token.length),
              FrameHex(c.token.data(), c.token.size()));
    EXPECT_EQ(FrameHex(static_cast<unsigned char *>(fi.data.value), fi.data.length),
              FrameHex(c.data.data(), c.data.size()));
    if (c.ext) {
      // Fields 0, 2 and 4 give 1 + 4 + 16 = 0x15. Field 4 has no bytes but still counts as
      // present.
      EXPECT_EQ(fi.ext_bitmap, 0x15u);
      EXPECT_EQ(FrameHex(fi.ext[0].value, fi.ext[0].length), "0002040100");
      EXPECT_EQ(FrameHex(fi.ext[2].value, fi.ext[2].length), "703a61");
      EXPECT_EQ(fi.ext[4].length, 0u);
    }
  }
}

// A header as bytes: type, version, header length, token and data lengths,
// flags; then `rest`.
Bytes Header(int type, int version, unsigned hlen, unsigned tlen, unsigned dlen, unsigned flags,
             const Bytes &rest = {}) {
  // The lengths are written as claimed and never checked against rest, which is how the tests
  // build frames whose header does not match their bytes.
  Bytes b = {'S',
             'N',
             'C',
             'F',
             'R',
             'A',
             'M',
             'E',
             static_cast<unsigned char>(type),
             static_cast<unsigned char>(version),
             static_cast<unsigned char>(hlen >> 8),
             static_cast<unsigned char>(hlen)};
  // Both lengths go out as four bytes, highest first, so 5 becomes 0, 0, 0, 5.
  for (unsigned v : {tlen, dlen})
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  b.insert(b.end(),
           {0x00, 0x02, static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags)});
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(SncFrames, ReaderVectors) {
  struct Row {
    const char *what;
    Bytes bytes;
    int rc;
    size_t total;
  };
  // Some rows need arithmetic. Type 255 totals 24 + 2 + 1 = 27. The data length 0xFFFFFFFF plus 24
  // would wrap to 23 in 32 bits and seem to fit the 25 bytes given. The extension with field 0
  // claiming 9 missing bytes appears twice: version 2 skips it and passes, version 6 reads it and
  // refuses.
  const std::vector<Row> rows = {
      {"bare INIT_REQ", Header(FR_INIT_REQ, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"bare INIT_ACK", Header(FR_INIT_ACK, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"bare ACCEPT_ACK", Header(FR_ACCEPT_ACK, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"bare SHUTDOWN", Header(FR_SHUTDOWN, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"bare REJECTED", Header(FR_REJECTED, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"REJECTED with a token", Header(FR_REJECTED, 6, 24, 1, 0, 0, {0x01}), SNCERR_INVALID_FRAME,
       0},
      {"INIT_REQ with a token", Header(FR_INIT_REQ, 6, 24, 1, 0, 0, {0x01}), SNCERR_INVALID_FRAME,
       0},
      {"DATA_WRAP with data", Header(FR_DATA_WRAP, 6, 24, 1, 1, 0, {1, 2}), SNCERR_INVALID_FRAME,
       0},
      {"DATA_MIC without token", Header(FR_DATA_MIC, 6, 24, 0, 1, 0, {1}), SNCERR_INVALID_FRAME, 0},
      {"type 14 is the state machine's", Header(14, 6, 24, 0, 0, 0), SNCERR_OK, 24},
      {"type 255 too", Header(255, 6, 24, 2, 1, 0, {1, 2, 3}), SNCERR_OK, 27},
      {"header 28, bitmap 0", Header(FR_INIT_REQ, 6, 28, 0, 0, 0, {0, 0, 0, 0}), SNCERR_OK, 28},
      {"header 26: short extension", Header(FR_INIT_REQ, 6, 26, 0, 0, 0, {0, 0}),
       SNCERR_INVALID_FRAME, 0},
      {"header 20: below the fixed part", Header(FR_DATA_OPEN, 6, 20, 0, 4, 0),
       SNCERR_INVALID_FRAME, 0},
      {"header 0", Header(FR_INIT_REQ, 6, 0, 0, 0, 0), SNCERR_INVALID_FRAME, 0},
      {"header past the buffer", Header(FR_INIT_REQ, 6, 40, 0, 0, 0, {0, 0, 0, 0}),
       SNCERR_INVALID_FRAME, 0},
      {"token past the buffer", Header(FR_INIT, 6, 24, 5, 0, 0, {1, 2}), SNCERR_INVALID_FRAME, 0},
      {"data length overflowing", Header(FR_DATA_OPEN, 6, 24, 0, 0xFFFFFFFF, 0, {1}),
       SNCERR_INVALID_FRAME, 0},
      {"version 2 extension skipped", Header(FR_INIT_REQ, 2, 30, 0, 0, 0, {0, 0, 0, 1, 0, 9}),
       SNCERR_OK, 30},
      {"field longer than the extension", Header(FR_ERROR, 6, 30, 0, 0, 0, {0, 0, 0, 1, 0, 9}),
       SNCERR_INVALID_FRAME, 0},
      {"field length cut", Header(FR_ERROR, 6, 29, 0, 0, 0, {0, 0, 0, 3, 0}), SNCERR_INVALID_FRAME,
       0},
      {"bitmap bits 8-31 ignored", Header(FR_ERROR, 6, 28, 0, 0, 0, {0xff, 0xff, 0xff, 0x00}),
       SNCERR_OK, 28},
      {"23 bytes",
       [] {
         // Dropping the last flag byte leaves the frame one byte short of the fixed header.
         Bytes b = Header(FR_INIT_REQ, 6, 24, 0, 0, 0);
         b.pop_back();
         return b;
       }(),
       SNCERR_INVALID_FRAME, 0},
      {"wrong magic",
       [] {
         Bytes b = Header(FR_INIT_REQ, 6, 24, 0, 0, 0);
         b[0] = 's';
         return b;
       }(),
       SNCERR_INVALID_FRAME, 0},
  };
  Session s;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SNC_BUFFER in{const_cast<unsigned char *>(r.bytes.data()), 0, 0, r.bytes.size()};
    SNC_FRAME_INFO fi{};
    EXPECT_EQ(SncPUnFrame(s.hdl, &in, &fi), r.rc);
    // A refused frame must report length 0, so a caller has no length to advance by. An accepted
    // one covers at least the fixed header, so a loop over frames always moves on.
    EXPECT_EQ(fi.total_len, r.total);
    if (r.rc == SNCERR_OK) EXPECT_GE(fi.total_len, SNC_FRAME_HEADER);
  }
}

TEST(SncFrames, QopTripleTakenOnlyWhenConsistent) {
  struct Row {
    unsigned lo, hi, use;
    int want_min;
  };
  // The triple counts only if the minimum is not zero and the used value lies between minimum and
  // maximum. So 1, 3, 2 is taken, while 3, 3, 2 (used below minimum), 0, 3, 2 and 2, 1, 2 are not.
  // The frame itself is still accepted, with the triple read as zeros.
  for (const Row &r :
       {Row{1, 3, 2, 1}, Row{3, 3, 2, 0}, Row{0, 3, 2, 0}, Row{2, 1, 2, 0}, Row{3, 3, 3, 3}}) {
    Bytes b = Header(FR_INIT_REQ, 6, 24, 0, 0, (r.lo << 1) | (r.hi << 3) | (r.use << 5));
    SNC_BUFFER in{b.data(), 0, 0, b.size()};
    SNC_FRAME_INFO fi{};
    // No session is passed, so the reader has to manage without one here.
    ASSERT_EQ(SncPUnFrame(nullptr, &in, &fi), SNCERR_OK);
    EXPECT_EQ(fi.qop_min, r.want_min) << r.lo << r.hi << r.use;
    EXPECT_EQ(fi.qop_use, r.want_min ? static_cast<int>(r.use) : 0);
  }
}

TEST(SncFrames, TwoFramesBackToBackAndTheBlockRule) {
  Session s;
  SNC_BUFFER a{}, b{};
  const unsigned char payload[] = {'x', 'y'};
  SNC_BUFFER dat{const_cast<unsigned char *>(payload), 0, 0, sizeof payload};
  ASSERT_EQ(SncPMakeFrame(s.hdl, nullptr, &dat, FR_DATA_OPEN, 0, nullptr, &a), SNCERR_OK);
  ASSERT_EQ(SncPMakeFrame(s.hdl, nullptr, nullptr, FR_SHUTDOWN, 0, nullptr, &b), SNCERR_OK);
  Bytes both(a.data, a.data + a.used);
  both.insert(both.end(), b.data, b.data + b.used);
  SNC_BUFFER in{both.data(), 0, 0, both.size()};
  SNC_FRAME_INFO fi{};
  ASSERT_EQ(SncPUnFrame(s.hdl, &in, &fi), SNCERR_OK);
  EXPECT_EQ(fi.type, FR_DATA_OPEN);
  EXPECT_EQ(fi.total_len, 26u);
  // total_len is the distance to the next frame: the first takes 24 + 2 = 26 of the 50 bytes,
  // which leaves exactly the 24 of the bare SHUTDOWN.
  SNC_BUFFER rest{both.data() + fi.total_len, 0, 0, both.size() - fi.total_len};
  ASSERT_EQ(SncPUnFrame(s.hdl, &rest, &fi), SNCERR_OK);
  EXPECT_EQ(fi.type, FR_SHUTDOWN);
  EXPECT_EQ(fi.total_len, 24u);
  SncPFreeBuffer(&a);
  SncPFreeBuffer(&b);

  // 5000 payload bytes with a wrap overhead of 100: one block of 3 * 2048 - 40.
  const unsigned saved = snc_max_wrap_overhead;
  // The overhead is shared by all sessions, so the test saves the old value and puts it back at
  // the end for tests that run later.
  snc_max_wrap_overhead = 100;
  Bytes big(5000, 0x5a);
  SNC_BUFFER bigdata{big.data(), 0, 0, big.size()};
  SNC_BUFFER out{};
  ASSERT_EQ(SncPMakeFrame(s.hdl, nullptr, &bigdata, FR_DATA_OPEN, 0, nullptr, &out), SNCERR_OK);
  // Two units would give 2 * 2048 - 40 = 4056, too little for the payload alone, so three are
  // needed: 6144 - 40 = 6104.
  EXPECT_EQ(out.capacity, 6104u);
  EXPECT_EQ(out.usable, 6104u - 156u);
  SncPFreeBuffer(&out);
  snc_max_wrap_overhead = saved;
}

TEST(SncFrames, WriterRefusals) {
  Session s;
  SNC_BUFFER out{};
  const unsigned char one = 1;
  SNC_BUFFER x{const_cast<unsigned char *>(&one), 0, 0, 1};
  // The first three calls break the token and data rule of their type. Type 14 is refused here
  // although the reader lets it through: we never send an unknown type, but leave a received one
  // to the state machine.
  EXPECT_EQ(SncPMakeFrame(s.hdl, &x, &x, FR_DATA_WRAP, 0, nullptr, &out), SNCERR_INTERNAL);
  EXPECT_EQ(SncPMakeFrame(s.hdl, nullptr, &x, FR_DATA_MIC, 0, nullptr, &out), SNCERR_INTERNAL);
  EXPECT_EQ(SncPMakeFrame(s.hdl, &x, nullptr, FR_INIT_REQ, 0, nullptr, &out), SNCERR_INTERNAL);
  EXPECT_EQ(SncPMakeFrame(s.hdl, nullptr, nullptr, 14, 0, nullptr, &out), SNCERR_INTERNAL);
  // A field's length has two bytes, so 70000 exceeds the 65535 it can state.
  Bytes huge(70000, 'n');
  SNC_FRAME_EXT ext{};
  ext.field[2] = {huge.size(), huge.data()};
  EXPECT_EQ(SncPMakeFrame(s.hdl, nullptr, nullptr, FR_ERROR, 0, &ext, &out), SNCERR_INTERNAL);
  ext.field[2] = {40000, huge.data()};
  // Here the header would be 24 + 4 + 2 * (2 + 40000) = 80032 bytes, more than its own two-byte
  // length can state.
  ext.field[4] = {40000, huge.data()};  // each fits, the header would not
  EXPECT_EQ(SncPMakeFrame(s.hdl, nullptr, nullptr, FR_ERROR, 0, &ext, &out), SNCERR_INTERNAL);
  // Refused calls must leave the output buffer unallocated and the frame counter unchanged.
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(s.hdl->frames_out, 0u);
  EXPECT_STREQ(SncIFrameName(FR_DATA_WRAP), "DATA_WRAP");
  EXPECT_STREQ(SncIFrameName(14), "????");
}

TEST(SncFrames, ErrorFrames) {
  Session s;
  // Ours: own exported and printable name, code 40, one zero byte of data.
  const unsigned char xp[] = {0x00, 0x02, 0x04, 0x01, 0x00, 0x00};
  // Allocated on the heap because the Session destructor passes this name to SncPFreeName.
  s.hdl->me.xp_name = static_cast<unsigned char *>(SncPXAlloc(sizeof xp + 1, true));
  memcpy(s.hdl->me.xp_name, xp, sizeof xp);
  s.hdl->me.xp_len = sizeof xp;
  s.hdl->me.xp_type = SNC_XP_EXPORTED;
  snprintf(s.hdl->me.printable, sizeof s.hdl->me.printable, "p:srv@ZOR.TEST");
  SNC_BUFFER out{};
  // The writer will not send this code, although the last row below shows that the reader accepts
  // it from a peer.
  EXPECT_EQ(SncPMakeErrorFrame(s.hdl, SNCERR_GSSAPI, 0, &out), SNCERR_INTERNAL);
  ASSERT_EQ(SncPMakeErrorFrame(s.hdl, SNCERR_WRONG_TARGET, 0, &out), SNCERR_OK);
  const std::vector<std::string> seen = Codec("decode", {FrameHex(out.data, out.used)});
  ASSERT_EQ(seen.size(), 1u);
  // The header length is 24 + 4 + (2 + 6) + (2 + 14) + (2 + 2) = 56, and bitmap 13 stands for
  // fields 0, 2 and 3. Field 3 holds the code without its sign: 0x0028 is 40 for -40.
  EXPECT_EQ(seen[0], "13 6 56 2 0 13 0=000204010000,2=703a737276405a4f522e54455354,3=0028 - 00");

  // Received: -40 is recorded with the claimed name as information only.
  snprintf(s.hdl->peer.printable, sizeof s.hdl->peer.printable, "p:expected@ZOR.TEST");
  // Must exist before the frame is received, since the trace is where the test looks for the
  // peer's claimed name.
  SncTraceCapture cap(1);
  SNC_FRAME_INFO fi{};
  ASSERT_EQ(SncPUnFrame(s.hdl, &out, &fi), SNCERR_OK);
  EXPECT_EQ(SncPReceiveErrorFrame(s.hdl, &fi), SNCERR_WRONG_TARGET);
  EXPECT_EQ(s.hdl->state, SNC_STATE_ERROR);
  EXPECT_STREQ(s.hdl->peer.printable, "p:expected@ZOR.TEST");
  EXPECT_EQ(s.hdl->peer.xp_name, nullptr);
  EXPECT_NE(cap.Text().find("answer from=\"p:srv@ZOR.TEST\""), std::string::npos) << cap.Text();
  SncPFreeBuffer(&out);

  struct Row {
    const char *what;
    Bytes ext;
    int want;
  };
  // Bitmap 8 announces field 3 alone, followed by its length and value. A code must be exactly two
  // bytes and not zero: the 3-byte value 0, 0, 40 is not read as 40 but reported as
  // SNC_ERR_NO_CODE, like a missing field.
  const std::vector<Row> rows = {
      {"3-byte code", {0, 0, 0, 8, 0, 3, 0, 0, 40}, SNC_ERR_NO_CODE},
      {"no code field", {0, 0, 0, 0}, SNC_ERR_NO_CODE},
      {"code 0", {0, 0, 0, 8, 0, 2, 0, 0}, SNC_ERR_NO_CODE},
      {"another code", {0, 0, 0, 8, 0, 2, 0, 4}, SNCERR_GSSAPI},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The previous receive left the state at ERROR, so without this reset the check at the end of
    // the loop would pass even if the call did nothing.
    s.hdl->state = SNC_STATE_INITIATING;
    // The header length takes in the whole extension, for example 24 + 9 = 33 for the 3-byte code.
    Bytes b = Header(FR_ERROR, 6, static_cast<unsigned>(24 + r.ext.size()), 0, 0, 0, r.ext);
    SNC_BUFFER in{b.data(), 0, 0, b.size()};
    ASSERT_EQ(SncPUnFrame(s.hdl, &in, &fi), SNCERR_OK);
    EXPECT_EQ(SncPReceiveErrorFrame(s.hdl, &fi), r.want);
    EXPECT_EQ(s.hdl->state, SNC_STATE_ERROR);
  }
}

}  // namespace
