// Dumps: line layout, the character column against iconv's IBM273, hiding
// of anonymous ids and the masking of gateway passwords, done on a buffer
// that the test makes read-only so that any write into it would fault.
#include <gtest/gtest.h>

#include "tests/include/planted.h"
#include "tests/include/uctest.h"
#include "zoruc.h"
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/pr.h"

namespace {

// The dump lines a call wrote, without thread prefixes, title and dashes:
// each entry is {hex part, character column}.
struct DumpLine {
  std::string offset, hex, chars;
};

template <class F>
std::vector<std::string> Capture(F dump) {
  FILE *f = tmpfile();
  dump(f);
  std::vector<std::string> lines;
  fflush(f);
  rewind(f);
  std::string bytes;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::string text = TraceText(bytes);
  static const std::regex kThr(R"(^\[Thr [^\]]*\] )");
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(std::regex_replace(text.substr(at, end - at), kThr, ""));
    at = end;
  }
  fclose(f);
  return lines;
}

std::vector<DumpLine> Parse(const std::vector<std::string> &lines) {
  static const std::regex kLine(R"(^(0x)?[0-9a-f]+  (\d{6})  (.{36})\|(.{16})\|\n$)");
  std::vector<DumpLine> out;
  for (const auto &l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, kLine)) out.push_back({m[2], m[3], m[4]});
  }
  return out;
}

std::vector<DumpLine> Dump(const void *buf, int len, int conv = PR_CONV_NONE) {
  return Parse(Capture([&](FILE *f) { PrBinAll(f, cU("t"), buf, len, conv); }));
}

// A page that the test fills and then makes read-only.
class ReadOnly {
 public:
  explicit ReadOnly(const std::string &bytes) : size_(static_cast<size_t>(getpagesize()) * 4) {
    p_ = static_cast<unsigned char *>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    memcpy(p_, bytes.data(), bytes.size());
    mprotect(p_, size_, PROT_READ);
  }
  ~ReadOnly() { munmap(p_, size_); }
  const unsigned char *data() const { return p_; }

 private:
  size_t size_;
  unsigned char *p_;
};

TEST(Pr, LineLayout) {
  const unsigned char one[] = {0x41};
  auto l = Dump(one, 1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].offset, "000000");
  EXPECT_EQ(l[0].hex, "41" + std::string(6, ' ') + " " + std::string(3 * 9, ' '));
  EXPECT_EQ(l[0].chars, "A" + std::string(15, ' '));

  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Dump(bytes.data(), 16).size(), 1u);
  auto three = Dump(bytes.data(), 33);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].offset, "000016");
  EXPECT_EQ(three[2].offset, "000032");
  EXPECT_EQ(three[0].hex, "61626364 65666768 696a6b6c 6d6e6f70 ");
  EXPECT_EQ(three[0].chars, "abcdefghijklmnop");

  auto all = Capture([&](FILE *f) { PrBinAll(f, cU("my title"), bytes.data(), 17, 0); });
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], "Adresse   Offset  my title\n");
  EXPECT_EQ(all[1], std::string(72, '-') + "\n");
  EXPECT_EQ(all[4], std::string(72, '-') + "\n");

  EXPECT_TRUE(Capture([&](FILE *f) { PrBinAll(f, cU("t"), bytes.data(), 0, 0); }).empty());
  EXPECT_TRUE(Capture([&](FILE *f) { PrBinAll(f, cU("t"), bytes.data(), 5, 3); }).empty());
  EXPECT_TRUE(Capture([&](FILE *f) { PrBinAll(f, cU("t"), nullptr, 5, 0); }).empty());
  EXPECT_TRUE(Capture([&](FILE *f) { DpPrintBin(f, cU("t"), bytes.data(), 5, 0, 0, 0); }).empty());
}

// The character column of conversion 1 is IBM273 to ISO 8859-1 with the
// listed differences; glibc's iconv is the oracle for the code page.
TEST(Pr, CharacterColumnMatchesCp273) {
  iconv_t cd = iconv_open("ISO-8859-1", "IBM273");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  unsigned char want[256];
  for (int e = 0; e < 256; ++e) {
    char in = static_cast<char>(e), out = 0;
    char *ip = &in, *op = &out;
    size_t il = 1, ol = 1;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      out = 0;  // no ISO 8859-1 character (0xBC, the overline)
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    want[e] = static_cast<unsigned char>(out);
  }
  iconv_close(cd);
  for (int e = 0; e <= 0x3F; ++e) want[e] = 0x20;
  want[0xFF] = want[0x9D] = want[0xCA] = 0x20;
  want[0x05] = 0x09;
  want[0x25] = 0x0A;
  want[0x8E] = 0xDE;
  want[0xAE] = 0xFE;
  want[0xBC] = 0xAF;
  for (int e = 0; e < 256; ++e) EXPECT_EQ(PrToAscii(e), want[e]) << std::hex << e;
  EXPECT_EQ(PrToAscii(0x1C1), PrToAscii(0xC1));  // modulo 256

  // The dump shows the printable results, '.' for the rest.
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  auto lines = Dump(all, 256, PR_CONV_TO_ASCII);
  ASSERT_EQ(lines.size(), 16u);
  for (int e = 0; e < 256; ++e) {
    char shown = lines[e / 16].chars[e % 16];
    char expect = want[e] >= 32 && want[e] <= 126 ? static_cast<char>(want[e]) : '.';
    EXPECT_EQ(shown, expect) << std::hex << e;
  }
  EXPECT_EQ(lines[0xC].chars.substr(1, 3), "ABC");
}

TEST(Pr, ToEbcdicInvertsToAscii) {
  std::vector<int> blanks;
  for (int a = 0; a < 256; ++a) {
    int e = PrToEbcdic(a);
    if (e == 0x40 && a != 0x20)
      blanks.push_back(a);
    else
      EXPECT_EQ(PrToAscii(e), a) << std::hex << a;
  }
  EXPECT_EQ(PrToEbcdic(0x09), 0x05);
  EXPECT_EQ(PrToEbcdic(0x0A), 0x40);
  // The controls but the tab, 0x7F-0x9F, the soft hyphen and the cedilla.
  EXPECT_EQ(blanks.size(), 31u + 33u + 2u);
  EXPECT_EQ(PrToEbcdic(0xAD), 0x40);
  EXPECT_EQ(PrToEbcdic(0xB8), 0x40);
}

TEST(Pr, RawPrefixShowsHeaderUnconverted) {
  unsigned char b[20];
  memset(b, 'A', 4);         // ASCII in the prefix
  b[4] = 0xC1, b[5] = 0xC2;  // EBCDIC after it
  memset(b + 6, 0x15, 14);   // EBCDIC controls
  auto l = Parse(Capture([&](FILE *f) { DpPrintBin(f, cU("t"), b, 20, PR_CONV_TO_ASCII, 1, 4); }));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].chars, "AAAAAB          ");
}

TEST(Pr, HidesAnonymousIds) {
  const struct {
    std::string data;
    std::string shown;  // the character column of all lines joined
  } cases[] = {
      {"ab SID:ANON:4711-ATTcd", "ab .................cd"},
      {"SID%3aANON%3aX-NEWz", "..................z"},
      {"xSID:ANON:12345678901234567890", "x" + std::string(29, '.')},
      {"tail SID:ANON:", "tail SID:ANON:"},  // nothing follows the marker
      // The second region begins on the next line, or on the line where the
      // first one ends, right behind it or a byte later.
      {"a SID:ANON:1-ATT b SID:ANON:2-ATT c",
       "a " + std::string(14, '.') + " b " + std::string(14, '.') + " c"},
      {"SID:ANON:1-ATTSID:ANON:2-NEW c", std::string(28, '.') + " c"},
      {"a SID:ANON:1-ATT SID%3aANON%3a2-NEW c",
       "a " + std::string(14, '.') + " " + std::string(18, '.') + " c"},
  };
  for (const auto &c : cases) {
    auto lines = Dump(c.data.data(), static_cast<int>(c.data.size()));
    std::string chars;
    for (const auto &l : lines) chars += l.chars;
    chars.erase(chars.find_last_not_of(' ') + 1);
    std::string want = c.shown;
    want.erase(want.find_last_not_of(' ') + 1);
    EXPECT_EQ(chars, want) << c.data;
  }
  auto l = Dump("SID:ANON:1-ATT", 14);
  EXPECT_EQ(l[0].hex.substr(0, 8), "xxxxxxxx");

  // Planted ids at every offset of a line, each in either marker form, a
  // second one at every distance behind the first (none: next to it; its
  // marker on the line where the first ends, or on the next), the dump cut
  // inside the second id: no planted id reaches the trace, and the text
  // around the ids does.
  const char *const begins[] = {"SID:ANON:", "SID%3aANON%3a"};
  const char *const ends[] = {"-ATT", "-NEW"};
  for (int offset = 0; offset < 16; ++offset) {
    for (int gap = 0; gap <= 17; ++gap) {
      for (int form = 0; form < 2; ++form) {
        for (bool cut : {false, true}) {
          PlantedSecrets planted;
          const std::string first = planted.Plant(), second = planted.Plant(20);
          const std::string data = std::string(static_cast<size_t>(offset), 'a') + begins[form] +
                                   first + ends[form] + std::string(static_cast<size_t>(gap), 'b') +
                                   begins[1 - form] + second +
                                   (cut ? std::string() : ends[1 - form] + std::string("tail"));
          const std::vector<std::string> lines = Capture([&](FILE *f) {
            PrBinAll(f, cU("t"), data.data(), static_cast<int>(data.size()), 0);
          });
          std::string text, chars;
          for (const std::string &line : lines) text += line;
          for (const DumpLine &line : Parse(lines)) chars += line.chars;
          const std::vector<std::string> shown = planted.ShownIn(text);
          EXPECT_TRUE(shown.empty()) << "offset " << offset << " gap " << gap << " form " << form
                                     << " cut " << cut << ": " << shown.front() << " in\n"
                                     << text;
          EXPECT_EQ(chars.substr(0, static_cast<size_t>(offset)),
                    std::string(static_cast<size_t>(offset), 'a'));
          if (!cut) EXPECT_NE(chars.find("tail"), std::string::npos) << offset << " " << gap;
        }
      }
    }
  }

  CTrcSetHiding(0);
  auto plain = Dump("ab SID:ANON:4711-ATTcd", 22);
  EXPECT_EQ(plain[0].chars, "ab SID:ANON:4711");
  CTrcSetHiding(1);
}

std::string Bytes(const std::vector<std::string> &lines) {
  // The hex column back into bytes ("xx" kept as 'x' pairs is not expected).
  std::string out;
  for (const auto &l : Parse(lines)) {
    std::string h = l.hex;
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string Header(int version, int request, int info) {
  std::string h(80, '\0');
  h[0] = static_cast<char>(version);
  h[1] = static_cast<char>(request);
  h[30] = static_cast<char>(info);
  return h;
}

// Passwords never reach the dump, and the caller's buffer is read-only all
// the while: a write into it would end the test with a fault.
TEST(Pr, GatewayPasswordsAreMaskedOnACopy) {
  const std::string pwd = "s3cr3t!!";
  std::string conn = "\xC3\xD6\xD5\xD5" + std::string(23, '\x40') + pwd + std::string(10, '\x40');
  std::string params(340, '\0');
  params.replace(228, 8, pwd);
  std::string sec = Header(6, 17, 0);
  sec.replace(48, 8, pwd);
  const struct {
    const char *name;
    std::string msg;
    int withHeader;
    int conv;
    size_t pwdAt;
    char maskShown;
  } cases[] = {
      {"CONN data, EBCDIC", conn, 0, PR_CONV_TO_ASCII, 27, '\xE7'},
      {"CONN data, no conversion", conn, 0, PR_CONV_NONE, 27, 'X'},
      {"CONN data, to EBCDIC", conn, 0, PR_CONV_TO_EBCDIC, 27, '\xEC'},
      {"SET_SECURITY_PASSWORD", sec, 1, PR_CONV_NONE, 48, 'X'},
      {"ZOR_ALLOCATE", Header(6, 201, 0) + pwd + "rest", 1, PR_CONV_NONE, 80, 'X'},
      {"ZOR_INIT version 4", Header(4, 202, 0).substr(0, 78) + params + "pad", 1, 0, 78 + 228, 'X'},
      {"ZOR_INIT with flag", Header(6, 202, 4) + "token" + params, 1, 0, 85 + 228, 'X'},
      {"ZOR_INIT without flag", Header(6, 202, 0) + params, 1, 0, 80 + 228, 'X'},
      {"ZOR_INIT v5 without flag", Header(5, 202, 0).substr(0, 78) + params + "xx", 1, 0, 78 + 228,
       'X'},
  };
  for (const auto &c : cases) {
    ReadOnly ro(c.msg);
    auto lines = Capture([&](FILE *f) {
      PrAppc2(f, cU("msg"), ro.data(), static_cast<int>(c.msg.size()), c.conv, 1, c.withHeader);
    });
    std::string shown = Bytes(lines);
    ASSERT_EQ(shown.size(), c.msg.size()) << c.name;
    EXPECT_EQ(shown.substr(c.pwdAt, 8), std::string(8, c.maskShown)) << c.name;
    EXPECT_EQ(shown.find(pwd), std::string::npos) << c.name;
    EXPECT_EQ(memcmp(ro.data(), c.msg.data(), c.msg.size()), 0) << c.name;
  }
  // The all-in-one forms are the same dump.
  ReadOnly ro(conn);
  auto a = Capture(
      [&](FILE *f) { PrAppc2All(f, cU("m"), ro.data(), static_cast<int>(conn.size()), 1); });
  EXPECT_EQ(Bytes(a).find(pwd), std::string::npos);
  ReadOnly rs(sec);
  auto b =
      Capture([&](FILE *f) { PrAppcAll(f, cU("m"), rs.data(), static_cast<int>(sec.size()), 1); });
  EXPECT_EQ(Bytes(b).substr(48, 8), "XXXXXXXX");
}

TEST(Pr, ThDispLineAndPointerText) {
  ZOR_UC line[320];
  const unsigned char d[3] = {0x00, 0x7F, 0x20};
  ThDispLine(line, d, 0, 0, 0, d, 3, 1, 2, PrEcho, 0, 1);
  EXPECT_NE(Narrow(line).find("|.. "), std::string::npos) << Narrow(line);
  EXPECT_EQ(ThDispLine(line, d, 0, 0, 0, nullptr, 3, 1, 2, PrEcho, 0, 1), 0);
  char want[64];
  snprintf(want, sizeof want, "%p", static_cast<const void *>(d));
  EXPECT_EQ(Narrow(PrPtrToStr(d)),
            kUcPointerPrefix + std::string(want + 2));  // glibc: "0x" and hex
}

}  // namespace
