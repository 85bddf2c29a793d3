// The gateway traces against a reference formatter written from the
// layout (tests/peers/gw_trace_ref.py): header texts, request blocks of
// each family as rows, the hex dump (its cells also against od), and the
// records written to the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwtrc.h"
#include "tests/krn/gw/gw_testutil.h"
#include "zoruc.h"

using namespace gwtest;

namespace {

// The reference formatter: one command, its lines.
class RefTrace {
 public:
  RefTrace() : peer_({}, nitest::PeerScript("gw_trace_ref.py")) {}
  // Sends one command and collects the answer up to the line END. The answer has to be drained
  // before the next command, or its rest would be taken for the next answer. An empty line ends it
  // as well, so the reference must not send one inside an answer.
  std::vector<std::string> Lines(const std::string &cmd) {
    peer_.Send(cmd);
    std::vector<std::string> out;
    // A peer that stopped answers "" after its bound: the end as well.
    for (std::string l = peer_.Line(); l != "END" && !l.empty(); l = peer_.Line()) out.push_back(l);
    return out;
  }
  // Gives each line its newline back, so the result compares directly with a whole formatted text.
  std::string Text(const std::string &cmd) {
    std::string t;
    for (const std::string &l : Lines(cmd)) t += l + "\n";
    return t;
  }

 private:
  nitest::Peer peer_;
};

// Empty lines are dropped, and a last line without a newline still counts.
std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Dump addresses differ from run to run.
std::string NoAddr(const std::string &s) {
  // The zeros keep the eight-digit width, so columns and cuts at a fixed length stay the same.
  static const std::regex kAddr(R"(\| x[0-9a-f]{8} \|)");
  return std::regex_replace(s, kAddr, "| x00000000 |");
}

// A version-6 header from a few fields.
struct Hdr {
  unsigned char b[APPC_HDR_LEN] = {};
  Hdr(unsigned char req, unsigned char proto = GW_PROTO_EXT) {
    b[0] = 6;
    b[1] = req;
    b[2] = proto;
    GwPut16(b + 76, 3);
    GwPut16(b + 78, 0xFFFE);
    std::memcpy(b + 40, "12345678", 8);
  }
  // The setters return the object, so a header is built in one expression, a later call
  // overwriting an earlier one: At(0, 1) replaces the version 6. Positions are not checked and
  // must lie below APPC_HDR_LEN.
  Hdr &At(int at, unsigned char v) {
    b[at] = v;
    return *this;
  }
  Hdr &Put32(int at, uint32_t v) {
    GwPut32(b + at, v);
    return *this;
  }
  Hdr &Text(int at, const char *t) {
    std::memcpy(b + at, t, std::strlen(t));
    return *this;
  }
};

// A request block in memory: the record, then the request's bytes behind
// its header.
struct Block {
  // Owns the bytes into which blk points: it must not be resized after construction, and a copied
  // Block would still point into the first one's bytes.
  std::vector<unsigned char> mem;
  GW_REQBLK *blk;
  // ownBlkLen lets a test set a block length that disagrees with the real size; otherwise blkLen
  // is ignored and the length is the header, the rest and GW_REQBLK_FRONT.
  Block(const Hdr &h, const std::vector<unsigned char> &rest, unsigned char type,
        bool ownBlkLen = false, int blkLen = 0) {
    mem.resize(sizeof(GW_REQBLK) + rest.size() + 16);
    blk = reinterpret_cast<GW_REQBLK *>(mem.data());
    blk->type = type;
    blk->sys_idx = 7;
    blk->req_id = -3;
    const int total = APPC_HDR_LEN + static_cast<int>(rest.size());
    blk->blk_len = ownBlkLen ? blkLen : total + GW_REQBLK_FRONT;
    blk->len = APPC_HDR_LEN;
    blk->data_len = static_cast<int>(rest.size());
    std::memcpy(&blk->hdr, h.b, APPC_HDR_LEN);
    // An empty vector may give a null pointer, which memcpy must not get even for length 0.
    if (!rest.empty())
      std::memcpy(reinterpret_cast<unsigned char *>(&blk->hdr) + APPC_HDR_LEN, rest.data(),
                  rest.size());
  }
  std::string Hex() const {
    const unsigned char *h = reinterpret_cast<const unsigned char *>(&blk->hdr);
    return gwtest::Hex(h, static_cast<size_t>(APPC_HDR_LEN + blk->data_len));
  }
  // Hands the reference the block's bytes and fields, taken from blk at the time of the call. An
  // odd block length or a changed type thus reaches both sides.
  std::string RefCmd() const {
    return "req " + Hex() + " type=" + std::to_string(blk->type) +
           " sysidx=" + std::to_string(blk->sys_idx) + " reqid=" + std::to_string(blk->req_id) +
           " blklen=" + std::to_string(blk->blk_len) + " len=" + std::to_string(blk->len) +
           " datalen=" + std::to_string(blk->data_len);
  }
};

// The parameter block behind a request; send only decides whether the field at 260 is 1234 or 0.
// Texts go in without a NUL and end at the zero fill.
std::vector<unsigned char> Params340(bool send) {
  std::vector<unsigned char> p(GW_ZOR_PARAMS_LEN, 0);
  std::memcpy(p.data() + 276, "LONG_TP_NAME_OF_THE_PROGRAM", 27);
  std::memcpy(p.data() + 72, "long.lu.host.example", 20);
  std::memcpy(p.data() + 240, "ALICE", 5);
  GwPut32(p.data() + 252, 5);
  GwPut32(p.data() + 260, send ? 1234 : 0);
  GwPut32(p.data() + 264, 34048);
  const unsigned char v4[4] = {10, 1, 2, 3};
  std::memcpy(p.data() + 268, v4, 4);
  return p;
}

// Rows of a block as text lines (each row ends at its NUL).
std::vector<std::string> Rows(const GW_REQBLK *blk, int maxRows, int *count) {
  // At least one row is allocated, so that the table pointer is valid for a maximum of 0 too. The
  // Z fill makes bytes the formatter left alone visible.
  std::vector<char> rows(static_cast<size_t>(maxRows > 0 ? maxRows : 1) * GW_TRACE_ROW_LEN, 'Z');
  auto *r = reinterpret_cast<char(*)[GW_TRACE_ROW_LEN]>(rows.data());
  GwReqTraceToTab(blk, nullptr, r, count, maxRows, cU("USER1"));
  std::vector<std::string> out;
  // Bounded by the row length: a row without NUL would otherwise run on into the next one.
  for (int i = 0; i < *count; ++i) out.emplace_back(r[i], strnlen(r[i], GW_TRACE_ROW_LEN));
  return out;
}

class GwTrc : public ::testing::Test {
 protected:
  RefTrace ref;
};

// Header texts: each family's lines, flag lines, the time-out, addresses,
// a version-1 header without indexes.
TEST_F(GwTrc, HeaderTextsEqualTheReference) {
  struct Case {
    const char *what;
    Hdr h;
    // Whether the request block, and with it the user name, is passed; without it the formatter
    // gets null for both.
    bool block;
    bool params;
  } cases[] = {
      {"ZOR_INIT with flags",
       Hdr(F_ZOR_INIT, GW_PROTO_CPIC).At(30, 0x05).At(10, 0x28).At(31, 0x0C).At(16, 0x81).At(21, 1),
       true, true},
      {"RECEIVE with time-out", Hdr(F_RECEIVE).Put32(17, 3000).Put32(36, 0xFFFFFFFF).Put32(32, 20),
       false, false},
      {"SEND without time-out line", Hdr(F_SEND_DATA).Put32(17, 3000), true, false},
      {"version 1", Hdr(F_DEALLOCATE).At(0, 1).At(11, 3), true, false},
      {"LU address in the header",
       Hdr(F_SET_PARTNER_LU_NAME).At(30, WITH_HOSTADDR).Text(60, "\x7f\x00\x00\x01"), true, true},
      {"IPv6 address from the block", Hdr(F_INITIALIZE_CONVERSATION).At(10, WITH_LONG_HOSTADDR),
       true, true},
      {"IPv4 from the block", Hdr(F_ZOR_INIT).At(30, WITH_HOSTADDR), true, true},
      {"unnamed codes", Hdr(99, 5).At(4, 0xFF).At(5, 0xFE).At(3, 200), false, false},
  };
  std::vector<unsigned char> params = Params340(false);
  // Overwrites bytes 200 to 215 with 20 01 02 03 and so on to 0f, distinct values where Params340
  // leaves zeros, for the IPv6 case.
  for (int i = 0; i < 16; ++i)
    params[200 + i] = static_cast<unsigned char>(i == 0 ? 0x20 : (i == 1 ? 0x01 : i));
  for (const Case &c : cases) {
    GW_REQBLK blk{};
    blk.type = GW_REQBLK_REQUEST;
    blk.sys_idx = 12;
    blk.req_id = 345;
    ZOR_UC text[GW_HDR_TEXT];
    // Goes in as the room and comes back as the number of characters written, which is checked
    // against the reference below.
    int size = GW_HDR_TEXT;
    GwITrcAppcHdr(text, &size, reinterpret_cast<const appc_hdr *>(c.h.b), 420,
                  c.params ? params.data() : nullptr, c.block ? &blk : nullptr,
                  c.block ? cU("ME") : nullptr);
    std::string cmd = "hdr " + Hex(c.h.b, APPC_HDR_LEN) + " reqlen=420";
    if (c.block) cmd += " type=1 sysidx=12 reqid=345 user=ME";
    if (c.params) cmd += " params=" + Hex(params);
    const std::string want = ref.Text(cmd);
    EXPECT_EQ(Narrow(text), want) << c.what;
    EXPECT_EQ(size, static_cast<int>(want.size())) << c.what;
  }
}

// Whole requests of each family as rows: request-specific lines, the
// parameter block's lines, and the dump of user data (rows hold 79
// characters of each line).
TEST_F(GwTrc, RequestBlocksAsRowsEqualTheReference) {
  std::vector<unsigned char> data20(20);
  for (int i = 0; i < 20; ++i) data20[i] = static_cast<unsigned char>('a' + i);
  std::vector<unsigned char> initRest = Params340(true);
  std::vector<unsigned char> sendRest(data20);
  // Eight bytes behind the data, read big-endian as 20, the number of data bytes, and 0x8500 =
  // 34048, the value Params340 puts at 264.
  sendRest.insert(sendRest.end(), {0, 0, 0, 20, 0, 0, 0x85, 0});
  std::vector<unsigned char> tpRest(64, 0);
  std::memcpy(tpRest.data(), "A_LONG_TP_NAME", 14);
  struct Case {
    const char *what;
    Hdr h;
    std::vector<unsigned char> rest;
    unsigned char type;
  } cases[] = {
      {"ZOR_INIT with its block",
       Hdr(F_ZOR_INIT)
           .At(30, 0x05)
           .At(31, 0x0C)
           .At(10, 0x01)
           .Text(56, "LUNAME")
           .Text(64, "TP")
           .Text(72, "C")
           .At(73, 1),
       initRest, GW_REQBLK_REQUEST},
      {"INITIALIZE with its block",
       Hdr(F_INITIALIZE_CONVERSATION).At(30, 0x04).Text(56, "LU12345678"), initRest,
       GW_REQBLK_REQUEST},
      {"ZOR_SEND with data and block", Hdr(F_ZOR_SEND).At(30, 0x04).At(31, 0x0C), sendRest,
       GW_REQBLK_REQUEST},
      {"SET_TP_NAME without line end",
       Hdr(F_SET_TP_NAME).At(30, 0x04).Text(48, "TPNAME").Put32(56, 6), tpRest, GW_REQBLK_REQUEST},
      {"TP length beyond its field",
       Hdr(F_SET_TP_NAME).Text(48, "ABCDEFGHIJKL").Put32(56, 0x7FFFFFFF),
       {},
       GW_REQBLK_REQUEST},
      {"password: no line, data dumped", Hdr(F_SET_SECURITY_PASSWORD), data20, GW_REQBLK_REQUEST},
      {"user id", Hdr(F_SET_SECURITY_USER_ID).Text(48, "BOB").Put32(60, 3), {}, GW_REQBLK_REQUEST},
      {"set uid", Hdr(F_ZOR_SET_UID).At(48, 0xFF).At(49, 0xFE).At(50, 9), {}, GW_REQBLK_REQUEST},
      {"send length", Hdr(F_SEND_DATA).Put32(48, 32000), data20, GW_REQBLK_REQUEST},
      {"receive response", Hdr(F_RECEIVE).Put32(52, 2).Put32(56, 20).Put32(60, 1).Put32(64, 1),
       data20, GW_REQBLK_RESPONSE},
      {"accept response",
       Hdr(F_ACCEPT_CONVERSATION).At(68, 1).Put32(52, 1),
       {},
       GW_REQBLK_RESPONSE},
      {"ZOR_SEND response", Hdr(F_ZOR_SEND).At(31, 0x08).Put32(56, 7), {}, GW_REQBLK_RESPONSE},
      {"send response", Hdr(F_ASEND_DATA).Put32(52, 1), {}, GW_REQBLK_RESPONSE},
      {"header of an unknown version", Hdr(F_SEND_DATA).At(0, 9), data20, GW_REQBLK_REQUEST},
  };
  for (const Case &c : cases) {
    Block b(c.h, c.rest, c.type);
    int count = -1;
    std::vector<std::string> rows = Rows(b.blk, 1000, &count);
    std::vector<std::string> want;
    // The reference's lines are joined, their addresses blanked and split again, then cut to what
    // a row can hold, its last place being taken by the NUL. Without the cut, long lines would
    // differ though the formatter is right.
    for (std::string l : Split(NoAddr([&] {
           std::string t;
           for (const std::string &x : ref.Lines(b.RefCmd() + " user=USER1")) t += x + "\n";
           return t;
         }()))) {
      want.push_back(l.substr(0, GW_TRACE_ROW_LEN - 1));
    }
    for (std::string &r : rows) r = NoAddr(r);
    EXPECT_EQ(rows, want) << c.what;
    // Catches a count the call left at -1: Rows then returns nothing, and 0 is not -1.
    EXPECT_EQ(count, static_cast<int>(rows.size())) << c.what;
  }
}

// Rows stop at the maximum; a maximum below 1 writes nothing; a block
// without type is one line.
TEST_F(GwTrc, RowTableLimits) {
  std::vector<unsigned char> data(40, 'x');
  Block b(Hdr(F_SEND_DATA), data, GW_REQBLK_REQUEST);
  int count = -1;
  std::vector<std::string> all = Rows(b.blk, 1000, &count);
  ASSERT_GT(all.size(), 3u);
  std::vector<std::string> three = Rows(b.blk, 3, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(three, std::vector<std::string>(all.begin(), all.begin() + 3));
  char row[1][GW_TRACE_ROW_LEN];
  std::memset(row, 'Z', sizeof row);
  GwReqTraceToTab(b.blk, nullptr, row, &count, 0, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(row[0][0], 'Z');
  b.blk->type = 0;
  EXPECT_EQ(Rows(b.blk, 10, &count), std::vector<std::string>{"Request block is empty"});
  EXPECT_EQ(Rows(nullptr, 10, &count), std::vector<std::string>{"Request block is empty"});
  // Each row is the line, a NUL, and blanks to its end.
  GwReqTraceToTab(nullptr, nullptr, row, &count, 1, nullptr);
  // The text has 22 characters; the length of 23 is given so that the NUL becomes part of the
  // compared string.
  EXPECT_EQ(std::string(row[0], 23), std::string("Request block is empty\0", 23));
  EXPECT_EQ(row[0][GW_TRACE_ROW_LEN - 1], ' ');
}

// A parameter block that the block length puts outside the request is not
// read: the lines without it, no fault (ASan watches the reads).
TEST_F(GwTrc, ParameterBlockOutsideTheRequestIsNotRead) {
  // Lengths too small, one too large by a single byte (652 + 1 = 653), and the two ends of int,
  // where adding or subtracting on the way to the block's position would overflow.
  for (int blkLen : {0, 100, 232 + 80 + 340 + 1, 2147483647, -2147483647 - 1}) {
    std::vector<unsigned char> p(GW_ZOR_PARAMS_LEN, 'P');
    Block b(Hdr(F_ZOR_INIT).At(30, 0x06).At(31, 0x0C), p, GW_REQBLK_REQUEST, true, blkLen);
    int count = 0;
    bool longTp = false;
    for (const std::string &r : Rows(b.blk, 1000, &count))
      longTp |= r.find("long TP") != std::string::npos;
    EXPECT_FALSE(longTp) << blkLen;
  }
  // The same block where it belongs is read.
  std::vector<unsigned char> p(GW_ZOR_PARAMS_LEN, 'P');
  Block b(Hdr(F_ZOR_INIT).At(30, 0x06).At(31, 0x0C), p, GW_REQBLK_REQUEST);
  int count = 0;
  bool longTp = false;
  for (const std::string &r : Rows(b.blk, 1000, &count))
    longTp |= r.find("long TP") != std::string::npos;
  // Shows that the flags used do ask for the line, so its absence above comes from the block
  // length alone.
  EXPECT_TRUE(longTp);
}

// EBCDIC logon data: the dump shows X (in EBCDIC) in bytes 27-34, the
// caller's bytes stay as they were.
TEST_F(GwTrc, LogonDataMaskedInTheDumpOnly) {
  std::vector<unsigned char> data(40);
  const unsigned char conn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
  std::memcpy(data.data(), conn, 4);
  // EBCDIC digits, none equal to either mask byte, so a masked place can be told from an unmasked
  // one.
  for (int i = 4; i < 40; ++i) data[i] = static_cast<unsigned char>(0xF0 + i % 10);
  for (unsigned char proto : {GW_PROTO_CPIC, GW_PROTO_EXT}) {
    Block b(Hdr(F_SEND_DATA, proto), data, GW_REQBLK_REQUEST);
    // The whole block is copied, so a mask written into the caller's memory and not into a copy
    // shows up.
    const std::vector<unsigned char> before = b.mem;
    int count = 0;
    std::vector<std::string> rows = Rows(b.blk, 1000, &count);
    EXPECT_EQ(b.mem, before);
    // The dumped bytes from the cells of the dump lines.
    const unsigned char x = proto == GW_PROTO_CPIC ? 0xE7 : 'X';
    // The cells start at column 23 and take 36 columns: 16 bytes of two digits and 4 blanks. With
    // 40 bytes the digits come from three lines of 16, 16 and 8.
    std::string hex;
    for (const std::string &r : rows)
      if (r.rfind("| x", 0) == 0)
        for (char c : r.substr(23, 36))
          if (c != ' ') hex += c;
    const Bytes shown = Unhex(hex);
    ASSERT_EQ(shown.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
      EXPECT_EQ(shown[i], i >= 27 && i <= 34 ? x : data[i]) << i;
    std::vector<std::string> want;
    // RefCmd sends the unmasked bytes, so the reference has to mask on its own account for the
    // rows to agree.
    for (const std::string &l : Split(NoAddr(ref.Text(b.RefCmd() + " user=USER1"))))
      want.push_back(l.substr(0, GW_TRACE_ROW_LEN - 1));
    for (std::string &r : rows) r = NoAddr(r);
    EXPECT_EQ(rows, want);
  }
}

// The dump: 17 bytes give two lines, the second with one cell and 15
// blank ones; 11 bytes of user data give no dump, 12 do; the cells agree
// with od.
TEST_F(GwTrc, HexDumpLines) {
  unsigned char bytes[17];
  // The values run from 7 to 16 * 15 + 7 = 247 without wrapping, so the 17 bytes differ and a
  // swapped cell is noticed.
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i * 15 + 7);
  ZOR_UC text[4096];
  int size = 4096;
  PrintBinary(text, &size, bytes, 17, GW_DUMP_ECHO);
  const std::string got = Narrow(text);
  EXPECT_EQ(size, static_cast<int>(got.size()));
  const unsigned addr = static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes));
  EXPECT_EQ(got, ref.Text("dump " + Hex(bytes, 17) + " tr=0 addr=" + std::to_string(addr)));
  std::vector<std::string> lines = Split(got);
  ASSERT_EQ(lines.size(), 6u);
  // Byte 16 is 247 = f7; its cell is followed by 34 blanks, filling the 36 columns of the cells up
  // to the bar.
  EXPECT_EQ(lines[4].substr(23, 39), "f7" + std::string(34, ' ') + "|  ");

  // Cells against od.
  char path[] = "/tmp/gw_trc_odXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes, 17), 17);
  close(fd);
  // -An drops od's offsets and -tx1 prints single bytes, so what remains is the bytes alone.
  FILE *p = popen((std::string("od -An -tx1 ") + path).c_str(), "r");
  std::string od;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) od += buf;
  pclose(p);
  unlink(path);
  std::string odCells, ourCells;
  for (char c : od)
    if (std::isxdigit(static_cast<unsigned char>(c))) odCells += c;
  for (int l = 3; l <= 4; ++l)
    for (char c : lines[l].substr(23, 36))
      if (std::isxdigit(static_cast<unsigned char>(c))) ourCells += c;
  EXPECT_EQ(ourCells, odCells);

  // Nothing for no bytes; an unknown translation counts nothing.
  size = 4096;
  PrintBinary(text, &size, bytes, 0, GW_DUMP_ECHO);
  EXPECT_EQ(size, 0);
  // Set anew, as the call before replaced it with its own count of 0; left so, the next check
  // would pass without telling anything.
  size = 4096;
  PrintBinary(text, &size, bytes, 17, 7);
  EXPECT_EQ(size, 0);

  for (int n : {11, 12}) {
    Block b(Hdr(F_SEND_DATA), std::vector<unsigned char>(static_cast<size_t>(n), 'q'),
            GW_REQBLK_REQUEST);
    int count = 0;
    bool dumped = false;
    for (const std::string &r : Rows(b.blk, 100, &count))
      dumped |= r.find("CPIC-Data") != std::string::npos;
    EXPECT_EQ(dumped, n == 12) << n;
  }
}

// A dump stops at the room it is given and at its text limit.
TEST_F(GwTrc, DumpStaysInsideItsRoom) {
  std::vector<unsigned char> big(100000, 0x41);
  std::vector<ZOR_UC> text(GW_REQ_TRACE_TEXT);
  // Far less than the buffer holds, so the stop must come from this number and not from the
  // buffer's end.
  int size = 600;
  PrintBinary(text.data(), &size, big.data(), 100000, GW_DUMP_ECHO);
  EXPECT_LT(size, 600);
  size = GW_REQ_TRACE_TEXT;
  PrintBinary(text.data(), &size, big.data(), 100000, GW_DUMP_ECHO);
  EXPECT_LE(size, GW_DUMP_TEXT_MAX + 81 + 81);
  // The limit is reached, so the dump was not cut early; it may be passed by at most 162
  // characters.
  EXPECT_GT(size, GW_DUMP_TEXT_MAX);
}

// To the trace: at level 2 the dump shows 64 bytes, at level 3 all of
// them; below 2 nothing.
TEST_F(GwTrc, RequestTraceLevels) {
  std::vector<unsigned char> data(200, 'd');
  Block b(Hdr(F_SEND_DATA), data, GW_REQBLK_REQUEST);
  auto dumpLines = [](const std::string &t) {
    int n = 0;
    for (const std::string &l : Split(t)) n += l.rfind("| x", 0) == 0;
    return n;
  };
  // 64 bytes at 16 per line give 4 lines; 200 bytes give 12 full ones and a half one, so 13.
  EXPECT_EQ(dumpLines(Traced(2, [&] { GwReqTrace(b.blk, nullptr); })), 4);
  EXPECT_EQ(dumpLines(Traced(3, [&] { GwReqTrace(b.blk, nullptr); })), 13);
  EXPECT_EQ(Traced(1, [&] { GwReqTrace(b.blk, nullptr); }), "");
  // The header alone is written at level 1 already; 280 is 80 bytes of header and 200 of data.
  const std::string hdr = Traced(1, [&] { GwTrcAppcHdr(&b.blk->hdr, 280); });
  EXPECT_NE(hdr.find("ReqLen  : 280"), std::string::npos) << hdr;
}

// The handle record: forced at level 0 it is written in full and the
// level stays 0; without force nothing below 2; null gives -1.
TEST_F(GwTrc, HandleInformation) {
  GW_REMGW_INFO rem{};
  rem.valid = 1;
  // A route with a password part, which must not reach the trace; the check for secretpw below
  // depends on this text.
  const std::string route = "/H/host1/S/3299/W/secretpw/H/gw";
  for (size_t i = 0; i < route.size(); ++i) rem.host[i] = static_cast<unsigned char>(route[i]);
  rem.route = 1;
  rem.wp = 1;
  rem.wp_rq.tid = 42;
  GW_HDLINFO hi{};
  hi.hdl = 5;
  hi.conn_type = 2;
  hi.net_stat = 1;
  hi.last_req = 1000000000;
  hi.ext_info = &rem;
  hi.opcode = 3;
  int rc = -9, levelAfter = -9;
  std::string t = Traced(0, [&] {
    rc = GwTraceHdlInfo(&hi, 1);
    // Read inside the traced call, before Traced can put the former level back, so that a level
    // left raised by the forced record is seen.
    levelAfter = ct_level;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(levelAfter, 0);
  EXPECT_NE(t.find("GwTraceHdlInfo: handle = 5\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  type             = NORMAL_CONNECT\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  net_stat         = CONNECT_PENDING_READ\n"), std::string::npos) << t;
  // Only the label is checked, since the time's text can depend on the time zone.
  EXPECT_NE(t.find("  last req   = "), std::string::npos) << t;
  EXPECT_NE(t.find("  tid = 42\n"), std::string::npos) << t;
  EXPECT_NE(t.find("hostname(route) = "), std::string::npos) << t;
  EXPECT_EQ(t.find("secretpw"), std::string::npos) << t;
  EXPECT_EQ(Traced(1, [&] { GwTraceHdlInfo(&hi, 0); }), "");
  EXPECT_EQ(GwTraceHdlInfo(nullptr, 1), -1);
  hi.hdl = -1;
  EXPECT_EQ(Traced(2, [&] { EXPECT_EQ(GwTraceHdlInfo(&hi, 1), 0); }), "");
}

// Buffer information and the connect datagram.
TEST_F(GwTrc, BufferInformationAndDatagram) {
  GW_BUFINFO bi{};
  bi.return_code = 3;
  bi.info = 0x01;
  bi.target = -2;
  std::string t = Traced(2, [&] { GwBufinfoTrace(&bi); });
  EXPECT_NE(t.find("bufinfo\n"), std::string::npos);
  EXPECT_NE(t.find("  return_code = 3\n"), std::string::npos);
  EXPECT_NE(t.find("  target = -2\n"), std::string::npos);
  EXPECT_NE(t.find("  info = SYNC_CPIC_FUNCTION \n"), std::string::npos) << t;
  // info3 was left at 0, and a flag byte of 0 gets no line here.
  EXPECT_EQ(t.find("info3"), std::string::npos);
  EXPECT_NE(Traced(2, [&] { GwBufinfoTrace(nullptr); }).find("bufinfo=NULL\n"), std::string::npos);

  unsigned char dg[GW_DGRAM_LEN] = {};
  dg[0] = 4;
  dg[1] = 1;
  std::memcpy(dg + 52, "MYLU", 4);
  std::memcpy(dg + 61, "MYTP", 4);
  dg[70] = 6;
  // The eight characters fill 71 to 78 and the address begins at 79, so no NUL ends the ID and the
  // formatter has to go by its length.
  std::memcpy(dg + 71, "87654321", 8);
  const unsigned char ip[4] = {192, 168, 7, 9};
  std::memcpy(dg + 79, ip, 4);
  t = Traced(2, [&] { GwDgTrace(dg, 17); });
  EXPECT_NE(t.find("DgType: CONNECT\t\tLU: MYLU\tTP: MYTP\tReqId: 17\n"), std::string::npos) << t;
  EXPECT_NE(t.find("AppcHdrVers: 6\t\tReqVer: 4\tConversation-ID: 87654321\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("H-Addr: 192.168.7.9\n"), std::string::npos) << t;
  dg[1] = 2;
  t = Traced(2, [&] { GwDgTrace(dg, 1); });
  EXPECT_NE(t.find("DgType: START_TP\t\tLU: MYLU\tTP: MYTP\n"), std::string::npos) << t;
  EXPECT_EQ(Traced(2, [&] { GwDgTrace(nullptr, 1); }), " \n \n");
}

}  // namespace

// Two unnamed connect types in one handle record print as themselves: the
// opcode's decimal text is not overwritten by the conn opcode's.
TEST_F(GwTrc, HandleRecordKeepsBothUnnamedOpcodes) {
  GW_HDLINFO hi{};
  hi.hdl = 5;
  // Neither 20 nor 30 has a name, so both texts are made as numbers. Were they built in one buffer
  // and printed together, the record would show one of them twice.
  hi.opcode = 20;
  hi.conn_opcode = 30;
  const std::string t = Traced(2, [&] { GwTraceHdlInfo(&hi, 0); });
  EXPECT_NE(t.find("  opcode           = 20\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  conn opcode      = 30\n"), std::string::npos) << t;
}
