// The storage file: the exact lines written, write-load-write giving the
// same file (G addresses checked with Python's ipaddress), the loader's
// rules for repeated names and its stops, and files that the writer must
// keep loadable.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

// Gives each test an empty storage area and a temporary directory of its own. The area and the
// registered handler belong to the process, not to the fixture object, so SetUp has to put both in
// order itself.
class StorageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader stores its records through the executor, which needs this handler. LoaderRules
    // ends with the handler cleared, so it is registered again before each test.
    ASSERT_EQ(AdDefOpcodeSec(AD_RZL_STRG, AdXStrgSec), AD_O_K);
    AdtlFree();
    // mkdtemp writes the final name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/adtl_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    AdtlFree();
    // rmdir removes only an empty directory, so the files go first. A file created in dir_ without
    // Path() is not in the list and would keep the directory alive.
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Notes the name for TearDown and returns the full path; the file itself is not created here.
  std::string Path(const char *name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string dir_;
  std::vector<std::string> files_;
};

std::string ReadFile(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  // An unreadable file becomes a visible text, so a comparison fails with a message instead of
  // crashing.
  if (f == nullptr) return "<none>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void WriteFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only, and the calling test goes on. It also requires
  // the function to return void.
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Pads and cuts in one go: n blanks are appended, then the first n characters are kept. With n =
// 4, "753" becomes "753 " and "RELEASE" becomes "RELE".
std::string Pad(const std::string &s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// A short-text value between the 40 bytes of its wire form and the store's
// 40 characters (a group record by its internal layout).
bool IsGroupValue(const std::string &w) { return w.compare(0, 9, "LG_EYECAT") == 0; }
// Plain text is widened byte by byte. A group record has wire bytes 0-8 eyecatcher, 9 version,
// 10-17 address or extra bytes, 18-19 port, 20-23 release and 24-39 tail, and these move to the
// kAdtlGrp byte offsets. Input shorter than 40 bytes is filled with NULs first.
void WireToValue(std::string w, ZOR_UC *value) {
  w.resize(40, '\0');
  // Without the cast a byte from 0x80 up could be sign-extended when it is widened.
  for (int i = 0; i < 40; ++i) value[i] = static_cast<unsigned char>(w[i]);
  if (!IsGroupValue(w)) return;
  auto *b = reinterpret_cast<unsigned char *>(value);
  // Clears the widened text from the loop above, so that bytes which the copies below do not reach
  // are zero.
  std::memset(b, 0, sizeof(ZOR_UC) * 40);
  for (int i = 0; i < 9; ++i) value[i] = static_cast<unsigned char>(w[i]);
  b[kAdtlGrpVersion] = static_cast<unsigned char>(w[9]);
  std::memcpy(b + kAdtlGrpBytes, w.data() + 10, 8);
  std::memcpy(b + kAdtlGrpPort, w.data() + 18, 2);
  // The release is held as characters, so it is widened one by one, while the fields around it are
  // copied as raw bytes.
  auto *release = reinterpret_cast<ZOR_UC *>(b + kAdtlGrpRelease);
  for (int i = 0; i < 4; ++i) release[i] = static_cast<unsigned char>(w[20 + i]);
  std::memcpy(b + kAdtlGrpTail, w.data() + 24, 16);
}
// The reverse of WireToValue, so that expected values can be written as 40 wire bytes. For a group
// record the narrowed text serves only to recognise the eyecatcher; the rest is fetched again from
// the byte offsets.
std::string ValueToWire(const ZOR_UC *value) {
  std::string w = Narrow(value, 40);
  if (!IsGroupValue(w)) return w;
  const auto *b = reinterpret_cast<const unsigned char *>(value);
  w.assign(40, '\0');
  w.replace(0, 9, "LG_EYECAT");
  w[9] = static_cast<char>(b[kAdtlGrpVersion]);
  w.replace(10, 8, reinterpret_cast<const char *>(b + kAdtlGrpBytes), 8);
  w.replace(18, 2, reinterpret_cast<const char *>(b + kAdtlGrpPort), 2);
  w.replace(20, 4, Narrow(reinterpret_cast<const ZOR_UC *>(b + kAdtlGrpRelease), 4));
  w.replace(24, 16, reinterpret_cast<const char *>(b + kAdtlGrpTail), 16);
  return w;
}

// One request straight to the store (the executor's path is the loader's).
int Store(unsigned char code, const std::string &name, const std::string &value) {
  ADTL_STRG_RQ rq;
  std::memset(&rq, 0, sizeof rq);
  rq.code = code;
  rq.name_len = 20;
  // Counts elements, not bytes: ten integers or forty characters.
  rq.value_len = code == STRG_TYPE_WRITE_I ? 10 : 40;
  const std::string padded = Pad(name, 20);
  for (int i = 0; i < 20; ++i) rq.name[i] = static_cast<unsigned char>(padded[i]);
  // An integer value may be shorter than ten numbers. The request was zeroed above, so Ints({1})
  // fills four bytes and the other nine numbers are 0.
  if (code == STRG_TYPE_WRITE_I)
    std::memcpy(rq.value, value.data(), value.size() < 76 ? value.size() : 76);
  else
    WireToValue(value, AdtlTextValue(&rq));
  ADTL_STRG_RQ answer;
  char more = 1;
  return AdXStrg(&rq, &answer, &more);
}

// Four bytes per number, high byte first: 300 gives 00 00 01 2C and -1 gives FF FF FF FF. The
// shifts work on the unsigned value so that negative numbers split cleanly.
std::string Ints(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) {
    const auto u = static_cast<uint32_t>(x);
    s += static_cast<char>(u >> 24);
    s += static_cast<char>(u >> 16);
    s += static_cast<char>(u >> 8);
    s += static_cast<char>(u);
  }
  return s;
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += static_cast<char>(x);
  return s;
}

// A group record's 40 value bytes as the loader builds them.
std::string Group(int version, const std::string &addr, int port, const std::string &release,
                  int gid = 0, int fav = 0, int timeout = 0, int logons = 0) {
  std::string v(40, '\0');
  v.replace(0, 9, "LG_EYECAT");
  v[9] = static_cast<char>(version);
  // Six bytes: group id, favourite type, then timeout and logon count with the high byte first.
  // The values 7, 2, 300, 12 give 07 02 01 2C 00 0C.
  const std::string extra =
      Bytes({gid, fav, (timeout >> 8) & 255, timeout & 255, (logons >> 8) & 255, logons & 255});
  // Versions 1 and 2 hold a 4-byte address at 10 followed by four blanks, which leaves 24 free for
  // the extra bytes of version 2. The later versions need 24 to 39 for a 16-byte address, so
  // version 4 has its extra bytes at 12.
  if (version <= 2) {
    v.replace(10, 4, addr);
    v.replace(14, 4, "    ");
    if (version == 2) v.replace(24, 6, extra);
  } else {
    // An address of another length changes the length of the string. The version-7 record below
    // passes 4 bytes, which leaves 28 in all, and WireToValue fills it up to 40 again.
    v.replace(24, 16, addr);
    if (version == 4) v.replace(12, 6, extra);
  }
  v.replace(18, 2, Bytes({port >> 8, port & 255}));
  v.replace(20, 4, Pad(release, 4));
  return v;
}

// Looks a name up in the live area; null if there is no area or no such name. text_peek bounds the
// slots, not the number of records: other texts start at slot 100 even when few groups exist. The
// pointer is into the area, so look the entry up again after a load or AdtlFree.
const STRG_TEXT_ENTRY *Text(const std::string &name) {
  const ADM_STRG_AREA *a = AdtlArea();
  for (int i = 0; a != nullptr && i < a->text_peek; ++i)
    if (Narrow(a->text_tab[i].name, 20) == Pad(name, 20)) return &a->text_tab[i];
  return nullptr;
}

// The same search over the integer table. Pad cuts as well as fills, so a name longer than 20
// characters is compared by its first 20.
const STRG_INT_ENTRY *Int(const std::string &name) {
  const ADM_STRG_AREA *a = AdtlArea();
  for (int i = 0; a != nullptr && i < a->int_peek; ++i)
    if (Narrow(a->int_tab[i].name, 20) == Pad(name, 20)) return &a->int_tab[i];
  return nullptr;
}

TEST_F(StorageFile, ExactLines) {
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "ABC", Ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), AD_STRG_OK);
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "TXT", Pad("hello", 40)), AD_STRG_OK);
  ASSERT_EQ(
      Store(STRG_TYPE_WRITE_C, "GRP", Group(2, Bytes({10, 1, 2, 3}), 3200, "753", 7, 2, 300, 12)),
      AD_STRG_OK);
  const std::string path = Path("exact");
  ASSERT_EQ(AdtlSerialize(Widen(path).c_str(), 5), AD_STRG_OK);
  // The group line comes before TXT although TXT was stored first, because group records take the
  // lower slots. The second argument of AdtlSerialize, 5, shows up as the 5 in "version 1.5".
  EXPECT_EQ(ReadFile(path),
            "# version 1.5\n"
            "# Integer storage\n"
            "I\tABC                 \t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n"
            "#\n"
            "# text storage (with logon groups)\n"
            "G\tGRP                 \t2\t10.1.2.3\t3200\t753 \t7\t2\t300\t12\n"
            "T\tTXT                 \thello                                   \n"
            "#\n"
            "# long text storage\n");

  // Having no area is not an error for the writer: it leaves a file of two comment lines and
  // reports success.
  AdtlFree();
  ASSERT_EQ(AdtlSerialize(Widen(path).c_str(), 0), AD_STRG_OK);
  EXPECT_EQ(ReadFile(path), "# version 1.0\n# Adm Strg Area not initialized\n");
  EXPECT_EQ(AdtlSerialize(nullptr, 0), AD_STRG_ERROR);
  EXPECT_EQ(AdtlSerialize(Widen(dir_ + "/no/such/dir").c_str(), 0), AD_STRG_ERROR);
  // A write that fails is no saved area.
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "ABC", Ints({1})), AD_STRG_OK);
  // /dev/full can be opened but refuses the data, so this reaches the failing write, unlike the
  // missing directory above, which already fails at the open. It is skipped where the device does
  // not exist.
  if (access("/dev/full", W_OK) == 0) EXPECT_EQ(AdtlSerialize(cU("/dev/full"), 0), AD_STRG_ERROR);
}

TEST_F(StorageFile, WriteLoadWriteGivesTheSameFile) {
  // The peer process turns "ip" and the address bytes in hex into the address text, which gives an
  // expected value that does not come from the code under test.
  nitest::Peer py({}, nitest::PeerScript("adtl_strg_model.py"));
  const std::string v6a = Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const std::string v6b =
      Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0});
  const std::string v4a = Bytes({192, 168, 0, 1});
  const std::string v4b = Bytes({0, 0, 0, 0});
  // One record for each version from 1 to 4, with values at the edges: ports 0 and 65535, group id
  // 255, and timeouts and logon counts that must keep their sign through 16 bits. raw repeats the
  // address because its place in the value depends on the version.
  struct G {
    const char *name;
    std::string value;
    std::string raw;
  } groups[] = {
      {"PUBLIC", Group(1, v4a, 3600, "7.5"), v4a},
      {"SPACE", Group(2, v4b, 0, "", 255, 0, -1, 65535 - 65536), v4b},
      {"V6", Group(3, v6a, 65535, "R1"), v6a},
      {"V6X", Group(4, v6b, 1, "ABCD", 1, 4, -32768, 32767), v6b},
  };
  for (const G &g : groups) ASSERT_EQ(Store(STRG_TYPE_WRITE_C, g.name, g.value), AD_STRG_OK);
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "PLAIN", Pad("a text of forty characters exactly here!", 40)),
            AD_STRG_OK);
  // The smallest int is spelt as a subtraction because 2147483648 does not fit an int, and its
  // negation would be of a wider type that the initializer list refuses.
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "NEG",
                  Ints({-2147483647 - 1, 2147483647, 0, -1, 5, 6, 7, 8, 9, 10})),
            AD_STRG_OK);
  // This name fills all 20 characters, so no blank separates it from the tab that follows.
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "12345678901234567890", Ints({1})), AD_STRG_OK);

  const std::string first = Path("first"), second = Path("second");
  ASSERT_EQ(AdtlSerialize(Widen(first).c_str(), 3), AD_STRG_OK);
  const std::string text = ReadFile(first);
  EXPECT_NE(text.find("I\tNEG                 \t-2147483648\t2147483647\t0\t-1\t"),
            std::string::npos);
  // Each G address as Python's ipaddress writes it.
  for (const G &g : groups) {
    const size_t at = text.find("G\t" + Pad(g.name, 20) + "\t");
    ASSERT_NE(at, std::string::npos) << g.name;
    std::vector<std::string> fields;
    std::string line = text.substr(at, text.find('\n', at) - at);
    // Splits at each tab and keeps empty fields, which the loader would merge. For "a\tb", p is 0
    // and q is 1, then p is 2 and q is npos; substr takes the rest and p becomes npos, which ends
    // the loop.
    for (size_t p = 0, q; p != std::string::npos; p = q == std::string::npos ? q : q + 1) {
      q = line.find('\t', p);
      fields.push_back(line.substr(p, q == std::string::npos ? q : q - p));
    }
    const int version = std::stoi(fields[2]);
    // Letter, name, version, address, port and release make 6 fields; versions 2 and 4 add group
    // id, favourite type, timeout and logon count.
    EXPECT_EQ(fields.size(), version == 2 || version == 4 ? 10u : 6u) << line;
    py.Send("ip " + [&] {
      std::string h;
      // As unsigned char, 0xC0 prints as "c0". A negative char would print eight digits and be cut
      // by the 3-byte buffer.
      for (unsigned char c : g.raw) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        h += b;
      }
      return h;
    }());
    EXPECT_EQ(fields[3], py.Line()) << line;
  }

  ASSERT_EQ(AdtlDeserialize(Widen(first).c_str()), AD_STRG_OK);
  // The number must be the same 3 as in the first write, since it appears in the first line of the
  // file.
  ASSERT_EQ(AdtlSerialize(Widen(second).c_str(), 3), AD_STRG_OK);
  EXPECT_EQ(ReadFile(second), text);
  // The group records come back byte for byte (version 1: blanks at 34 to 37,
  // zeros from 44); the version-7 record is lost.
  for (const G &g : groups) {
    const STRG_TEXT_ENTRY *e = Text(g.name);
    ASSERT_NE(e, nullptr) << g.name;
    EXPECT_EQ(ValueToWire(e->value), g.value) << g.name;
  }
  // Group records from slot 0, other texts from 100, integers from 0.
  EXPECT_EQ(Text("PUBLIC"), &AdtlArea()->text_tab[0]);
  EXPECT_EQ(Text("PLAIN"), &AdtlArea()->text_tab[100]);
  EXPECT_EQ(Int("NEG"), &AdtlArea()->int_tab[0]);
  EXPECT_EQ(AdtlArea()->ltext_max, 0);

  // A group record of another version becomes a comment and is lost; a
  // value ending at a NUL comes back blank-padded.
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "OLD", Group(7, v4a, 1, "X")), AD_STRG_OK);
  // The explicit length of 11 keeps the NUL and what follows it; without it the string would end
  // at "short".
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "SHORT", std::string("short\0after", 11)), AD_STRG_OK);
  ASSERT_EQ(AdtlSerialize(Widen(first).c_str(), 3), AD_STRG_OK);
  const std::string more = ReadFile(first);
  EXPECT_NE(more.find("# unknown fav version (7)\n"), std::string::npos);
  EXPECT_NE(more.find("T\tSHORT               \tshort\n"), std::string::npos);
  ASSERT_EQ(AdtlDeserialize(Widen(first).c_str()), AD_STRG_OK);
  EXPECT_EQ(Text("OLD"), nullptr);
  EXPECT_EQ(ValueToWire(Text("SHORT")->value), Pad("short", 40));
}

TEST_F(StorageFile, LoaderRules) {
  const std::string n20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string tens = "\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n";
  // The checks after the loop pick cases by index (1, 2, 3, 9, 10 and 16), so a case inserted
  // further up shifts them. area tells whether an area exists after the load: a bad line drops the
  // good lines read before it, and a file of comments succeeds without creating one.
  struct Case {
    const char *what;
    std::string file;
    int rc;
    bool area;
  } cases[] = {
      {"comments only", "# version 1.1\n#\n# nothing\n", AD_STRG_OK, false},
      {"first I of a name wins", "I\tDUP\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\nI\tDUP" + tens, AD_STRG_OK,
       true},
      {"last T of a name wins", "T\tDUP\tfirst\nT\tDUP\tsecond\n", AD_STRG_OK, true},
      {"names cut to 20", "I\t" + n20 + "XYZ" + tens + "T\t\t\tlead\tshort\n", AD_STRG_OK, true},
      {"L line", "I\tA" + tens + "L\tLONG\tvalue\n", AD_STRG_ERROR, false},
      {"foreign line", "I\tA" + tens + "X\tA\n", AD_STRG_ERROR, false},
      {"empty line", "I\tA" + tens + "\n", AD_STRG_ERROR, false},
      {"too few I fields", "I\tA\t1\t2\n", AD_STRG_ERROR, false},
      {"too few T fields", "T\tA\n", AD_STRG_ERROR, false},
      // numbers are read as atoi reads them
      {"number out of range", "I\tA\t1\t2\t3\t4\t5\t6\t7\t8\t9\t2147483648\n", AD_STRG_OK, true},
      {"number with letters", "I\tA\t1\t2\t3\t4\t5\t6\t7\t8\t9\t12ab\n", AD_STRG_OK, true},
      {"G v2 with 8 fields", "G\tG\t2\t1.2.3.4\t3200\tREL\t1\t2\t3\n", AD_STRG_ERROR, false},
      {"G v5", "G\tG\t5\t1.2.3.4\t3200\tREL\n", AD_STRG_ERROR, false},
      {"G v0", "G\tG\t0\t1.2.3.4\t3200\tREL\n", AD_STRG_ERROR, false},
      {"G port 65536", "G\tG\t1\t1.2.3.4\t65536\tREL\n", AD_STRG_OK, true},
      {"G address", "G\tG\t1\t1.2.3.400\t3200\tREL\n", NIEINVAL, false},
      {"G release cut", "G\tG\t1\t1.2.3.4\t3200\tRELEASE\n", AD_STRG_OK, true},
      {"line over 1023", "T\tA\t" + std::string(1100, 'x') + "\n", AD_STRG_ERROR, false},
      {"last line without end", "T\tA\tno line end", AD_STRG_OK, true},
  };
  const std::string path = Path("load");
  for (const Case &c : cases) {
    // Whatever stood in the area before is gone after any load.
    ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "BEFORE", Ints({9})), AD_STRG_OK);
    WriteFile(path, c.file);
    EXPECT_EQ(AdtlDeserialize(Widen(path).c_str()), c.rc) << c.what;
    EXPECT_EQ(AdtlArea() != nullptr, c.area) << c.what;
    EXPECT_EQ(Int("BEFORE"), nullptr) << c.what;
  }

  WriteFile(path, cases[1].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  // The first DUP line has 1 in its last field and the second has 10, so 1 shows that the first
  // one was kept.
  EXPECT_EQ(Int("DUP")->values[9], 1);
  WriteFile(path, cases[2].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_EQ(ValueToWire(Text("DUP")->value), Pad("second", 40));  // padded, never read past
  WriteFile(path, cases[3].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_NE(Int(n20), nullptr);
  EXPECT_EQ(ValueToWire(Text("lead")->value), Pad("short", 40));  // tabs in a run are one
  WriteFile(path, cases[9].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_EQ(Int("A")->values[9], INT_MIN);  // atoi's value of 2147483648, taken modulo 2^32
  WriteFile(path, cases[10].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_EQ(Int("A")->values[9], 12);
  // Group id and favourite type keep their low byte, timeout and logon
  // count their low 16 bits, the port too.
  WriteFile(path, "G\tG\t2\t1.2.3.4\t65736\tREL\t300\t257\t65537\t-1\n");
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  const std::string low = ValueToWire(Text("G")->value);
  // 300 - 256 is 44; that the entry offset is 44 too is chance. The entry starts with the
  // 20-character name, so wire byte 24 is counted as 44 there and the port at 18 as 38.
  EXPECT_EQ(static_cast<unsigned char>(low[24]), 44);  // entry offset 44
  EXPECT_EQ(static_cast<unsigned char>(low[25]), 1);
  // Both lengths are given explicitly because the expected bytes begin with a NUL. 65537 keeps 00
  // 01, -1 keeps FF FF, and port 65736 - 65536 is 200, or 00 C8.
  EXPECT_EQ(low.substr(26, 4), std::string("\0\1\xFF\xFF", 4));
  EXPECT_EQ(low.substr(18, 2), std::string("\0\xC8", 2));  // port 200 at entry offset 38
  WriteFile(path, cases[16].file);
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_EQ(ValueToWire(Text("G")->value), Group(1, Bytes({1, 2, 3, 4}), 3200, "RELE"));

  // The area from the load above still stands here, so this shows that even a call with no path
  // empties it.
  EXPECT_EQ(AdtlDeserialize(nullptr), AD_STRG_ERROR);
  EXPECT_EQ(AdtlArea(), nullptr);
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "BEFORE", Ints({9})), AD_STRG_OK);
  EXPECT_EQ(AdtlDeserialize(Widen(dir_ + "/missing").c_str()), AD_STRG_ERROR);
  EXPECT_EQ(AdtlArea(), nullptr);

  // Without the secure handler nothing would enter the area: no success.
  WriteFile(path, cases[1].file);
  // This registration outlasts the test; SetUp of the next one restores it.
  ASSERT_EQ(AdDefOpcodeSec(AD_RZL_STRG, nullptr), AD_O_K);
  EXPECT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_ERROR);
  EXPECT_EQ(AdtlArea(), nullptr);
}

// Values that would split a line or drop a field are written as blanks, so
// that the file still loads.
TEST_F(StorageFile, WriterKeepsTheFileLoadable) {
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "TABS", Pad("a\tb\nc", 40)), AD_STRG_OK);
  // An all-NUL value would leave the field empty, and since the loader takes a run of tabs as one,
  // the line would have too few fields. The writer puts a single blank there, which loads as 40
  // blanks.
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "EMPTY", std::string(40, '\0')), AD_STRG_OK);
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "NA\tME", Pad("x", 40)), AD_STRG_OK);
  std::string g = Group(1, Bytes({1, 2, 3, 4}), 80, "");
  // Group pads an empty release with blanks, so the NULs are put in afterwards to get a last field
  // that is truly empty.
  g.replace(20, 4, std::string(4, '\0'));
  ASSERT_EQ(Store(STRG_TYPE_WRITE_C, "NOREL", g), AD_STRG_OK);
  ASSERT_EQ(Store(STRG_TYPE_WRITE_I, "AFTER", Ints({4})), AD_STRG_OK);
  const std::string path = Path("mended");
  ASSERT_EQ(AdtlSerialize(Widen(path).c_str(), 1), AD_STRG_OK);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("T\tTABS                \ta b c" + std::string(35, ' ') + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("T\tEMPTY               \t \n"), std::string::npos) << text;
  EXPECT_NE(text.find("G\tNOREL               \t1\t1.2.3.4\t80\t \n"), std::string::npos) << text;
  ASSERT_EQ(AdtlDeserialize(Widen(path).c_str()), AD_STRG_OK);
  EXPECT_EQ(ValueToWire(Text("EMPTY")->value), std::string(40, ' '));
  // The tab in the name was written as a blank, so the record comes back under a different name
  // than it was stored with.
  EXPECT_NE(Text("NA ME"), nullptr);
  EXPECT_NE(Int("AFTER"), nullptr);
}

}  // namespace
