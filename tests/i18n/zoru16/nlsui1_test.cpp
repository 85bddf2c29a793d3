// The UTF-16 system texts under wine: strerrorU16 against the C run time's
// text (known and unknown numbers), per thread and after its thread ended,
// perrorU16's line, gethostnameU against the host's name, ConvertSCCSID_w
// copies.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "i18n/zoru16/nlsui1.h"

namespace {

std::u16string Widen(const char *s) {
  std::u16string w;
  for (; *s; s++) w += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return w;
}

TEST(Nlsui1, StrerrorIsTheRunTimesText) {
  for (int e : {0, EPERM, ENOENT, EINVAL, ERANGE, EILSEQ, 200, -1}) {
    std::u16string want = Widen(std::strerror(e));
    const ZOR_UTF16 *got = strerrorU16(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::u16string(got), want) << e;
  }
}

// Each thread keeps its own text: another thread's call does not overwrite it.
TEST(Nlsui1, StrerrorTextPerThread) {
  const ZOR_UTF16 *mine = strerrorU16(ENOENT);
  std::u16string before(mine);
  const ZOR_UTF16 *theirs = nullptr;
  std::u16string theirText;
  std::thread t([&] {
    theirs = strerrorU16(EINVAL);
    theirText = theirs;
  });
  t.join();
  EXPECT_NE(static_cast<const void *>(mine), static_cast<const void *>(theirs));
  EXPECT_EQ(std::u16string(mine), before);
  EXPECT_EQ(theirText, Widen(std::strerror(EINVAL)));
}

// A thread's text stays readable after the thread ended, also when a later
// thread asks for another one.
TEST(Nlsui1, StrerrorTextOutlivesItsThread) {
  const ZOR_UTF16 *ended = nullptr;
  std::thread([&] { ended = strerrorU16(EINVAL); }).join();
  std::thread([] { (void)strerrorU16(ENOENT); }).join();  // its own text
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(std::u16string(ended), Widen(std::strerror(EINVAL)));
}

TEST(Nlsui1, PerrorWritesTextColonAndErrorLine) {
  char path[MAX_PATH];
  std::snprintf(path, sizeof path, "nlsui1_perror_%lu.txt", GetCurrentProcessId());
  FILE *saved = nullptr;
  ASSERT_NE(freopen(path, "w", stderr), saved);
  errno = ENOENT;
  perrorU16(u"open");
  fflush(stderr);
  freopen("CON", "w", stderr);
  FILE *f = std::fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(path);
  std::string line(buf, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  EXPECT_EQ(line, std::string("open: ") + std::strerror(ENOENT));
}

TEST(Nlsui1, HostNameIsTheMachines) {
  WSADATA d;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  ZOR_UTF16 name[64];
  ASSERT_EQ(gethostnameU(name), 0);
  char narrow[256];
  ASSERT_EQ(gethostname(narrow, sizeof narrow), 0);
  EXPECT_EQ(std::u16string(name), Widen(narrow));
  if (const char *host = std::getenv("ZOR_HOST_NAME")) {
    std::string h = host;
    EXPECT_EQ(std::u16string(name), Widen(h.c_str()));
  }
}

TEST(Nlsui1, ConvertCopies) {
  ZOR_UTF16 *empty = ConvertSCCSID_w("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_NE(std::u16string(empty), u"ConvertSCCSID_w failed");
  std::free(empty);
  ZOR_UTF16 *w = ConvertSCCSID_w("@(#) release 721 \xc3\xa4");
  EXPECT_EQ(std::u16string(w), u"@(#) release 721 \u00e4");
  std::free(w);
  EXPECT_EQ(std::u16string(ConvertSCCSID_w("bad \xff utf-8")), u"ConvertSCCSID_w failed");
}

}  // namespace
