// C-library wrappers with UTF-16 arguments, against the narrow calls on
// the same UTF-8 names: files, directories, environment, time, look-ups,
// XDR strings and process start; arguments that do not fit never reach the
// C library cut.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <rpc/xdr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/zoru16/nlsui_clib.h"
#include "i18n/zoru16/nlsui_clibint.h"
#include "i18n/zoru16/u16.h"
#include "u16fmt_util.h"

using u16t::W;

namespace {

// UTF-16 of a UTF-8 text (the library's own decoder; its tests check it).
std::u16string U(const std::string &utf8) {
  // A UTF-8 character never takes more UTF-16 units than it has bytes (four bytes give a pair), so
  // size() + 1 units hold the text and its terminator.
  std::u16string r(utf8.size() + 1, u'\0');
  ptrdiff_t n = Utf8sToU2s(r.data(), utf8.c_str(), r.size());
  // A negative count means the text did not convert. The result is then empty, so a bad literal
  // shows up as a failed check.
  r.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return r;
}

std::string Narrow(const ZOR_UTF16 *s) {
  // One unit needs at most three UTF-8 bytes, and a pair needs four for its two units, so 3 *
  // length + 1 is enough for the worst case and the terminator.
  std::string r(3 * strlenU16(s) + 1, '\0');
  r.resize(U2sToUtf8s(r.data(), s, r.size()));
  return r;
}

// Gives each test a fresh directory under /tmp. The trace level is shared by the whole process, so
// it is saved before it is lowered and put back afterwards.
struct U16Clib : ::testing::Test {
  std::string dir;
  int oldLevel = 0;
  void SetUp() override {
    char tmpl[] = "/tmp/u16clibXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    oldLevel = u16_trace_level.load();
    u16_trace_level.store(0);  // the reports of the refusals below are expected
  }
  void TearDown() override {
    // Restored before the assertion below, which leaves the function when it fails.
    u16_trace_level.store(oldLevel);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Asks the narrow stat, so what a wrapper did is judged without going through another wrapper.
  bool exists(const std::string &utf8) {
    struct stat st;
    return ::stat(utf8.c_str(), &st) == 0;
  }
};

TEST_F(U16Clib, FilesUnderUtf8Names) {
  const std::string name = dir + "/caf\xC3\xA9-\xE2\x82\xAC.txt";  // café-€.txt
  // The temporary string from U() lives until the end of the full expression, so its c_str() is
  // valid for the whole call.
  FILE *f = fopenU16(U(name).c_str(), u"w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_TRUE(exists(name));
  EXPECT_EQ(accessU16(U(name).c_str(), R_OK), 0);
  EXPECT_EQ(chmodU16(U(name).c_str(), 0600), 0);
  const std::string moved = dir + "/\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  EXPECT_EQ(renameU16(U(name).c_str(), U(moved).c_str()), 0);
  EXPECT_TRUE(exists(moved));
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(removeU16(U(moved).c_str()), 0);
  EXPECT_FALSE(exists(moved));
  EXPECT_EQ(accessU16(U(moved).c_str(), F_OK), -1);
  EXPECT_EQ(errno, ENOENT);

  // A fixed mask makes the mode check independent of the caller's umask: 022 clears only write
  // bits of group and others, so 0640 stays 0640. The old mask returns before the assertion can
  // end the test.
  mode_t old = umask(022);
  const std::string created = dir + "/n\xC3\xA9w";
  int fd = openU16(U(created).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
  umask(old);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The file now exists, so O_EXCL makes the open itself fail and its errno must come through the
  // wrapper.
  EXPECT_EQ(openU16(U(created).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(U16Clib, DirectoriesAndWorkingDirectory) {
  const std::string sub = dir + "/d\xC3\xAF";
  ASSERT_EQ(mkdirU16(U(sub).c_str(), 0755), 0);
  // Names of one, three and four UTF-8 bytes, created with the narrow call. The last one becomes a
  // pair of units in d_name.
  for (const char *n : {"a", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    FILE *f = std::fopen((sub + "/" + n).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  DIR *d = opendirU16(U(sub).c_str());
  ASSERT_NE(d, nullptr);
  // A set, because directory order is unspecified. It copies each name, so nothing here depends on
  // an entry outliving the next read.
  std::set<std::u16string> names;
  while (direntU16 *e = readdirU16(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"a", u"\u20ac", u"\U0001F600"}));

  d = opendirU16(U(sub).c_str());
  // The end of the directory is return value 0 with a null result, so the loop has to test both.
  direntU16 entry, *result = nullptr;
  int seen = 0;
  while (readdir_rU16(d, &entry, &result) == 0 && result) ++seen;
  // The three files plus "." and "..".
  EXPECT_EQ(seen, 5);
  // Reading again at the end reports the end again, not an error.
  EXPECT_EQ(readdir_rU16(d, &entry, &result), 0);
  EXPECT_EQ(result, nullptr);
  closedir(d);
  EXPECT_EQ(opendirU16(U(dir + "/missing").c_str()), nullptr);
  // Null where the C function would dereference it: refused, no crash.
  errno = 0;
  EXPECT_EQ(opendirU16(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(fopenU16(U(dir + "/x").c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);

  // A name that is not UTF-8 is an error of its own entry only.
  const std::string bad = dir + "/b\xFF";
  // The byte FF occurs in no valid UTF-8 text, so this name has to be created with the narrow
  // call.
  ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
  d = opendirU16(U(dir).c_str());
  ASSERT_NE(d, nullptr);
  int good = 0, refused = 0;
  // The loop goes on after EILSEQ, which works only because the refused entry is consumed. If it
  // were not, the same entry would come back forever.
  for (;;) {
    int rc = readdir_rU16(d, &entry, &result);
    if (rc == 0 && !result) break;
    if (rc == 0)
      ++good;
    else if (rc == EILSEQ)
      ++refused;
    else
      ADD_FAILURE() << rc;
  }
  closedir(d);
  EXPECT_EQ(good, 3);  // ".", ".." and the sub-directory
  EXPECT_EQ(refused, 1);

  // The working directory belongs to the whole process, so it is saved here and restored before
  // TearDown removes the directory the test moved into.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(bad.c_str()), 0);
  errno = 0;
  EXPECT_EQ(getcwdU16(nullptr, 0), nullptr);  // reported, nothing handed out
  EXPECT_EQ(errno, EILSEQ);
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(chdirU16(U(sub).c_str()), 0);
  ZOR_UTF16 buf[1100];
  // With a caller's buffer the size counts units, and success returns that same buffer.
  EXPECT_EQ(getcwdU16(buf, 1100), buf);
  EXPECT_EQ(std::u16string(buf), U(sub));
  // Four units cannot hold a path that starts with /tmp/u16clib, so the call has to report ERANGE.
  ZOR_UTF16 small[4] = {u'Z', u'Z', u'Z', u'Z'};
  errno = 0;
  EXPECT_EQ(getcwdU16(small, 4), nullptr);
  EXPECT_EQ(errno, ERANGE);
  // A null buffer with size 0 asks for an allocated result, which the caller releases with free.
  ZOR_UTF16 *heap = getcwdU16(nullptr, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::u16string(heap), U(sub));
  std::free(heap);
  // A count of units whose byte size wraps fails as the C library's getcwd
  // fails a size it cannot allocate.
  for (size_t n : {SIZE_MAX / 2 + 1, SIZE_MAX}) {
    errno = 0;
    // Two bytes a unit: with a 64-bit size_t, 2^63 units wrap to 0 bytes, which getcwd would take
    // as a request to pick the size itself. SIZE_MAX units wrap to SIZE_MAX - 1.
    EXPECT_EQ(getcwdU16(nullptr, n), nullptr) << n;
    EXPECT_EQ(errno, ENOMEM) << n;
  }
  ASSERT_EQ(chdir(saved), 0);
}

// A converted argument that does not fit fails with ENAMETOOLONG and the C
// function is not called: its cut form would name another file.
TEST_F(U16Clib, TooLongArgumentsNeverReachTheCLibraryCut) {
  const std::string victim = dir + "/victim";
  FILE *f = std::fopen(victim.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // dir/./././.../victimé: 1026 bytes; cut before the é it is dir/.../victim.
  std::string middle;
  // What is left for the filler once the directory, its slash and the final name are counted. With
  // the 18 characters of /tmp/u16clibXXXXXX that is 1024 - 19 - 6 = 999 bytes.
  size_t room = 1024 - (dir.size() + 1) - std::strlen("victim");
  if (room % 2) {
    // The filler comes in pairs of bytes, so an odd byte goes into a doubled slash, which names
    // the same directory. 999 becomes one slash and 499 times "./".
    middle = "/";
    --room;
  }
  for (size_t i = 0; i < room / 2; ++i) middle += "./";
  const std::string path = dir + "/" + middle + "victim";
  ASSERT_EQ(path.size(), 1024u);
  // Shows that the path without its last character really names the victim. Without this the
  // checks below would pass even if a cut path were used.
  ASSERT_TRUE(exists(path));
  const std::u16string longer = U(path + "\xC3\xA9");
  errno = 0;
  EXPECT_EQ(removeU16(longer.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // The victim is still there, so the remove call did not run on the shortened path.
  EXPECT_TRUE(exists(victim));
  EXPECT_EQ(fopenU16(longer.c_str(), u"r"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(openU16(longer.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(renameU16(longer.c_str(), u"/tmp/x"), -1);
  EXPECT_EQ(chdirU16(longer.c_str()), -1);
  EXPECT_EQ(opendirU16(longer.c_str()), nullptr);
  // Every other wrapper refuses the same way before its C function runs
  // (where one did run, errno would be the C function's own).
  const std::u16string host(256, u'h'), serv(32, u's'), proto(8, u'p'), user(1024, u'u'),
      format(256, u'x');
  // The argument list itself is valid, so a failure of execvU16 below comes from the path alone.
  // The casts are needed because the list type is not const.
  ZOR_UTF16 *argv[] = {const_cast<ZOR_UTF16 *>(u"x"), nullptr};
  ZOR_UTF16 out[32];
  // The format used with it is plain text without conversions, so the zeroed time fields do not
  // matter.
  struct tm tm {};
  // The wrappers signal failure by -1, a null pointer or 0. Each lambda reduces that to one bool
  // so a single loop can check them, and the name tells which call failed.
  struct Call {
    const char *name;
    std::function<bool()> failed;
  } calls[] = {
      {"mkdirU16", [&] { return mkdirU16(longer.c_str(), 0700) == -1; }},
      {"chmodU16", [&] { return chmodU16(longer.c_str(), 0600) == -1; }},
      {"accessU16", [&] { return accessU16(longer.c_str(), F_OK) == -1; }},
      {"renameU16 to", [&] { return renameU16(u"/no-such-file-zz", longer.c_str()) == -1; }},
      {"execvU16", [&] { return execvU16(longer.c_str(), argv) == -1; }},
      {"execlU16", [&] { return execlU16(longer.c_str(), u"x", nullptr) == -1; }},
      {"gethostbynameU16", [&] { return gethostbynameU16(host.c_str()) == nullptr; }},
      {"getservbynameU16", [&] { return getservbynameU16(serv.c_str(), u"tcp") == nullptr; }},
      {"getservbynameU16 proto",
       [&] { return getservbynameU16(u"ssh", proto.c_str()) == nullptr; }},
      {"getservbyportU16", [&] { return getservbyportU16(22, proto.c_str()) == nullptr; }},
      {"getpwnamU16", [&] { return getpwnamU16(user.c_str()) == nullptr; }},
      {"strftimeU16", [&] { return strftimeU16(out, 32, format.c_str(), &tm) == 0; }},
  };
  for (const Call &c : calls) {
    // Cleared before each call, so the ENAMETOOLONG of the previous one cannot satisfy the check.
    errno = 0;
    EXPECT_TRUE(c.failed()) << c.name;
    EXPECT_EQ(errno, ENAMETOOLONG) << c.name;
  }

  // The same path without the é fits and works.
  EXPECT_EQ(removeU16(U(path).c_str()), 0);
  EXPECT_FALSE(exists(victim));

  // A command cut before its last character would run "touch marker".
  const std::string marker = dir + "/marker";
  // The # starts a shell comment, so the padding after it has no effect on what the command does.
  std::string cmd = "touch '" + marker + "' #";
  // Pads to 2047 bytes, which are accepted below. The three bytes of the euro sign bring the first
  // attempt to 2050.
  cmd.append(2047 - cmd.size(), 'x');
  errno = 0;
  EXPECT_EQ(systemU16(U(cmd + "\xE2\x82\xAC").c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_FALSE(exists(marker));
  EXPECT_EQ(systemU16(U(cmd).c_str()), 0);
  EXPECT_TRUE(exists(marker));

  EXPECT_EQ(fopenU16(u"/tmp/x", std::u16string(64, u'r').c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(getenvU16(std::u16string(256, u'A').c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(U16Clib, StrftimeIntoUnits) {
  struct tm tm {};
  // Years count from 1900 and months from 0, so these fields mean 2 January 2024, 3 o'clock.
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  ZOR_UTF16 out[32];
  // The result counts units, not bytes: 10 for the date, a space, 2 for the hour and 1 for the
  // degree sign, which takes two bytes in UTF-8.
  EXPECT_EQ(strftimeU16(out, 32, u"%Y-%m-%d %H\u00b0", &tm), 14u);
  EXPECT_EQ(std::u16string(out), u"2024-01-02 03\u00b0");
  std::fill(std::begin(out), std::end(out), u'Z');
  // The date fills 10 units and needs an 11th for the terminator. On refusal the buffer is left
  // alone, which the Z shows.
  EXPECT_EQ(strftimeU16(out, 10, u"%Y-%m-%d", &tm), 0u);  // 10 units do not leave room
  EXPECT_EQ(out[0], u'Z');
  EXPECT_EQ(strftimeU16(out, 11, u"%Y-%m-%d", &tm), 10u);
  EXPECT_EQ(strftimeU16(nullptr, 11, u"%Y", &tm), 0u);
  // An empty format gives 0 as well, so a 0 by itself does not tell failure from an empty result.
  EXPECT_EQ(strftimeU16(out, 32, u"", &tm), 0u);
  EXPECT_EQ(strftimeU16(out, 32, std::u16string(256, u'x').c_str(), &tm), 0u);
}

TEST_F(U16Clib, Environment) {
  EXPECT_EQ(putenvU16(u"ZOR_U16_T1=v\u00e9"), 0);
  EXPECT_STREQ(std::getenv("ZOR_U16_T1"), "v\xC3\xA9");
  const ZOR_UTF16 *v = getenvU16(u"ZOR_U16_T1");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::u16string(v), u"v\u00e9");
  // Compares the pointers, not the text.
  EXPECT_EQ(getenvU16(u"ZOR_U16_T1"), v);  // an unchanged value: the same copy
  EXPECT_EQ(getenvU16(u"ZOR_U16_UNSET_VARIABLE"), nullptr);
  setenv("ZOR_U16_T2", "", 1);
  // A variable that is set but empty gives a pointer to an empty string. Null stands for unset, as
  // above, or for a value that is not UTF-8, as below.
  const ZOR_UTF16 *empty = getenvU16(u"ZOR_U16_T2");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  setenv("ZOR_U16_T3", "\xFF", 1);
  EXPECT_EQ(getenvU16(u"ZOR_U16_T3"), nullptr);
  EXPECT_EQ(putenvU16(nullptr), -1);

  // Results stay valid however many calls follow.
  std::vector<std::pair<const ZOR_UTF16 *, std::u16string>> held;
  for (int i = 0; i < 300; ++i) {
    std::string value = "value-" + std::to_string(i);
    setenv("ZOR_U16_T4", value.c_str(), 1);
    // Keeps the returned pointer beside a separate copy of the expected text. The comparison waits
    // until all 300 values have been read, so a reused buffer would show.
    held.emplace_back(getenvU16(u"ZOR_U16_T4"), W(value));
  }
  for (const auto &h : held) EXPECT_EQ(std::u16string(h.first), h.second);
  // The pointer taken before the loop has to survive those 300 calls too.
  EXPECT_EQ(std::u16string(v), u"v\u00e9");

  // Many putenv calls of one name: replaced buffers are freed, the live one
  // stays, and the variable reads right all along.
  for (int i = 0; i < 400; ++i) {
    std::u16string entry = u"ZOR_U16_T5=" + W(std::to_string(i));
    ASSERT_EQ(putenvU16(entry.c_str()), 0);
    ASSERT_EQ(std::string(std::getenv("ZOR_U16_T5")), std::to_string(i));
  }
  // The environment is shared by the whole process, so these names are removed for the tests that
  // follow.
  unsetenv("ZOR_U16_T1");
  unsetenv("ZOR_U16_T2");
  unsetenv("ZOR_U16_T3");
  unsetenv("ZOR_U16_T4");
}

TEST_F(U16Clib, HostServiceAndUserLookups) {
  hostentU16 *h = gethostbynameU16(u"localhost");
  ASSERT_NE(h, nullptr);
  struct hostent *nh = gethostbyname("localhost");
  ASSERT_NE(nh, nullptr);
  EXPECT_EQ(Narrow(h->h_name), nh->h_name);
  EXPECT_EQ(h->h_length, nh->h_length);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  // Addresses are binary, so they are compared by length and not converted as text.
  EXPECT_EQ(std::memcmp(h->h_addr_list[0], nh->h_addr_list[0], static_cast<size_t>(nh->h_length)),
            0);

  struct servent *ns = getservbyname("ssh", "tcp");
  // The services database of a machine may lack ssh, in which case these checks are skipped.
  if (ns) {
    serventU16 *s = getservbynameU16(u"ssh", u"tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->s_port, ns->s_port);
    EXPECT_EQ(std::u16string(s->s_proto), u"tcp");
    // s_port is in network byte order and goes back into the look-up as it is.
    serventU16 *p = getservbyportU16(s->s_port, u"tcp");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->s_name), u"ssh");
  }
  EXPECT_EQ(getservbynameU16(u"no-such-service-here", u"tcp"), nullptr);

  struct passwd *np = getpwuid(getuid());
  ASSERT_NE(np, nullptr);
  // Copied at once, because getpwuid returns a static record that later look-ups may overwrite.
  std::string name = np->pw_name, home = np->pw_dir;
  passwdU16 *p = getpwuidU16(getuid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Narrow(p->pw_name), name);
  EXPECT_EQ(Narrow(p->pw_dir), home);
  passwdU16 *q = getpwnamU16(U(name).c_str());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->pw_uid, getuid());
  EXPECT_EQ(getpwnamU16(u"no-such-user-zz"), nullptr);
}

// Host entries with 63 names or addresses fit; 64 or a long address do not.
TEST_F(U16Clib, HostEntryLimits) {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("alias" + std::to_string(i));
  std::vector<char *> aliases;
  // These pointers refer to the strings in names, so that vector must not change while they are in
  // use.
  for (std::string &n : names) aliases.push_back(n.data());
  // Each row has 17 bytes so that the case with length 17 still has real memory behind its
  // address. Only the first row is used.
  char addr[4][17] = {{127, 0, 0, 1}};
  std::vector<char *> addrs(64, addr[0]);
  struct Case {
    size_t aliasCount, addrCount;
    int length;
    bool ok;
  } cases[] = {
      {63, 1, 4, true}, {64, 1, 4, false}, {0, 63, 16, true}, {0, 64, 4, false}, {0, 1, 17, false}};
  for (const Case &c : cases) {
    std::vector<char *> al(aliases.begin(), aliases.begin() + static_cast<long>(c.aliasCount));
    // The C structure marks the end of both lists by a null pointer, so every case adds one after
    // its entries.
    al.push_back(nullptr);
    std::vector<char *> ad(addrs.begin(), addrs.begin() + static_cast<long>(c.addrCount));
    ad.push_back(nullptr);
    struct hostent h {};
    char hname[] = "host";
    h.h_name = hname;
    h.h_aliases = al.data();
    h.h_addrtype = AF_INET;
    h.h_length = c.length;
    h.h_addr_list = ad.data();
    // Calls the conversion directly on a hand-made entry, since a real look-up could not be relied
    // on to give these counts.
    hostentU16 *r = nlsuiIHostentToU16(&h);
    EXPECT_EQ(r != nullptr, c.ok) << c.aliasCount << " " << c.addrCount << " " << c.length;
    if (r && c.aliasCount) {
      // With 63 aliases the last one has index 62 and the terminating null takes index 63.
      EXPECT_EQ(std::u16string(r->h_aliases[62]), u"alias62");
      EXPECT_EQ(r->h_aliases[63], nullptr);
    }
  }
}

TEST_F(U16Clib, XdrStrings) {
  char wire[256];
  XDR x;
  xdrmem_create(&x, wire, sizeof wire, XDR_ENCODE);
  ZOR_UTF16 text[] = u"\u00e9\u20acx";
  ZOR_UTF16 *p = text;
  // The limit is checked against three bytes a unit, not the real length: the text needs only 2 +
  // 3 + 1 = 6 bytes, yet 8 is refused. Decoding later starts with this text, so the refused call
  // left nothing in the stream.
  EXPECT_EQ(xdr_stringU16(&x, &p, 8), 0);  // 3 units may need 9 bytes
  EXPECT_EQ(xdr_stringU16(&x, &p, 9), 1);
  ZOR_UTF16 longText[] = u"abcdefghij";
  ZOR_UTF16 *lp = longText;
  // Ten units ask for a limit of 30 by the same rule, though only 10 bytes go on the wire.
  EXPECT_EQ(xdr_stringU16(&x, &lp, 30), 1);
  xdr_destroy(&x);

  xdrmem_create(&x, wire, sizeof wire, XDR_DECODE);
  // A null pointer asks the decoder to allocate the text, which the caller then frees.
  ZOR_UTF16 *heap = nullptr;
  EXPECT_EQ(xdr_stringU16(&x, &heap, 9), 1);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::u16string(heap), u"\u00e9\u20acx");
  std::free(heap);
  // Into the caller's buffer of maxsize + 1 units: a 10-byte text does not
  // pass maxsize 9 on the wire, and nothing is written.
  ZOR_UTF16 area[14];
  std::fill(std::begin(area), std::end(area), u'Z');
  // Two units in, so there are guards on both sides: a limit of 10 needs 11 units, area[2] to
  // area[12], and area[1] and area[13] must keep their Z.
  ZOR_UTF16 *dst = area + 2;
  EXPECT_EQ(xdr_stringU16(&x, &dst, 9), 0);
  EXPECT_EQ(area[2], u'Z');
  xdr_destroy(&x);
  // Starts again from the beginning, since the refused read may have moved the stream. The first
  // text has to be decoded again to reach the second.
  xdrmem_create(&x, wire, sizeof wire, XDR_DECODE);
  heap = nullptr;
  EXPECT_EQ(xdr_stringU16(&x, &heap, 9), 1);
  std::free(heap);
  EXPECT_EQ(xdr_stringU16(&x, &dst, 10), 1);
  EXPECT_EQ(std::u16string(dst), u"abcdefghij");
  EXPECT_EQ(area[13], u'Z');
  EXPECT_EQ(area[1], u'Z');
  xdr_destroy(&x);
  xdrmem_create(&x, wire, sizeof wire, XDR_FREE);
  // Freeing is refused, and dst points into a local array here, not to allocated memory.
  EXPECT_EQ(xdr_stringU16(&x, &dst, 10), 0);
  xdr_destroy(&x);
}

// Runs body in a child and returns its exit status (-1: no normal exit).
template <typename F>
int InChild(F body) {
  // A successful exec replaces the whole process, so it has to happen in a child. The test then
  // sees only the exit status.
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the exit handlers and does not flush the stdio buffers the child inherited from
    // the test process.
    _exit(99);  // only reached when exec failed
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(U16Clib, ProcessStart) {
  // The second argument is the program's own name, argv[0]. Each call expects a different exit
  // code, and none uses 99.
  EXPECT_EQ(InChild([] { execlU16(u"/bin/sh", u"sh", u"-c", u"exit 7", nullptr); }), 7);
  EXPECT_EQ(InChild([] {
              // Searches PATH for the shell. The argument after the command text becomes $0, so
              // code 5 needs both the command and that argument to be converted alike.
              execlpU16(u"sh", u"sh", u"-c", u"test \"$0\" = \u00e9 && exit 5", u"\u00e9", nullptr);
            }),
            5);
  EXPECT_EQ(InChild([] {
              ZOR_UTF16 *env[] = {const_cast<ZOR_UTF16 *>(u"V=\u20ac"), nullptr};
              // The environment array follows the null that ends the argument list. The shell can
              // only see V if it came from there.
              execleU16(u"/bin/sh", u"sh", u"-c", u"test \"$V\" = \u20ac && exit 6", nullptr, env);
            }),
            6);
  EXPECT_EQ(InChild([] {
              ZOR_UTF16 *argv[] = {const_cast<ZOR_UTF16 *>(u"sh"), const_cast<ZOR_UTF16 *>(u"-c"),
                                   const_cast<ZOR_UTF16 *>(u"exit 4"), nullptr};
              execvU16(u"/bin/sh", argv);
            }),
            4);
  EXPECT_EQ(InChild([] {
              ZOR_UTF16 *argv[] = {const_cast<ZOR_UTF16 *>(u"sh"), const_cast<ZOR_UTF16 *>(u"-c"),
                                   const_cast<ZOR_UTF16 *>(u"exit 3"), nullptr};
              execvpU16(u"sh", argv);
            }),
            3);
  errno = 0;
  EXPECT_EQ(execlU16(nullptr, u"sh", nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(execleU16(u"/bin/sh", nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(execvU16(u"/no/such/program", nullptr), -1);
  // At most 63 list arguments: a 64th is refused before any exec, 63 run.
  // Both in a child, so that an exec the check lets through ends the child
  // with the shell's code, not the test process.
  const ZOR_UTF16 *a = u"a";
  EXPECT_EQ(InChild([a] {
              int rc = execlU16(u"/bin/sh", u"sh", u"-c", u"exit 8", a, a, a, a, a, a, a, a, a, a,
                                a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                                a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                                a, a, a, a, a, nullptr);
              // 42 means the call returned -1 and 43 means it returned something else. If the exec
              // had gone through, the shell would have ended with 8.
              _exit(rc == -1 ? 42 : 43);
            }),
            42);
  EXPECT_EQ(InChild([a] {
              execlU16(u"/bin/sh", u"sh", u"-c", u"exit 8", a, a, a, a, a, a, a, a, a, a, a, a, a,
                       a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                       a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, nullptr);
            }),
            8);
  // The result is a wait status, which carries the exit code in its second byte: 3 << 8 is 768.
  EXPECT_EQ(systemU16(u"exit 3"), 3 << 8);
  // A null command asks whether a shell is available, and non-zero means yes.
  EXPECT_NE(systemU16(nullptr), 0);
}

}  // namespace
