// A host program in place of the Java virtual machine (none runs here): it
// loads zorkiv3.dll, builds a JNI environment with the few functions the
// start-up, compression and code-page exports call, and drives them through
// the DLL's export table, from its own threads too.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <jni.h>

namespace {

// A Java array of the fake environment: bytes, ints or chars.
struct FakeArray {
  // Only one of the three vectors is in use, chosen by the flags; with neither flag set the array
  // is one of bytes. Whoever fills ints or chars must set the matching flag too, or Length counts
  // the empty bytes vector and answers 0.
  std::vector<jbyte> bytes;
  std::vector<jint> ints;
  std::vector<jchar> chars;
  bool isInt = false;
  bool isChar = false;
  jsize Length() const {
    return static_cast<jsize>(isInt ? ints.size() : isChar ? chars.size() : bytes.size());
  }
};

// Kept per thread, as a pending JNI exception belongs to one thread: a range error in one worker
// must not show up in the calls of another.
thread_local bool pendingException;

// The handles given to the DLL are no Java objects but plain FakeArray addresses, made by J, JI,
// the casts in the tests and the New...Array functions. This turns them back.
FakeArray *Arr(jarray a) { return reinterpret_cast<FakeArray *>(a); }

// Admits a region only if it lies wholly inside the array. With 10 elements, start 5 and length 5
// passes (10 is not above 10), and length 6 is refused. On a refusal the region functions copy
// nothing at all, so no caller sees half a region.
bool Range(FakeArray *a, jsize start, jsize len) {
  if (a == nullptr || start < 0 || len < 0 || start + len > a->Length()) {
    pendingException = true;  // ArrayIndexOutOfBoundsException
    return false;
  }
  return true;
}

jsize JNICALL GetArrayLength(JNIEnv *, jarray a) { return Arr(a)->Length(); }
// The region functions return nothing, so a refused range reaches the caller only through
// ExceptionCheck.
void JNICALL GetByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize len, jbyte *buf) {
  if (Range(Arr(a), start, len))
    memcpy(buf, Arr(a)->bytes.data() + start, static_cast<size_t>(len));
}
void JNICALL SetByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize len, const jbyte *buf) {
  if (Range(Arr(a), start, len))
    memcpy(Arr(a)->bytes.data() + start, buf, static_cast<size_t>(len));
}
void JNICALL GetIntArrayRegion(JNIEnv *, jintArray a, jsize start, jsize len, jint *buf) {
  // start and len count elements: the pointer arithmetic scales start by itself, but the byte
  // count for memcpy has to be scaled here, so 3 ints are 12 bytes.
  if (Range(Arr(a), start, len)) memcpy(buf, Arr(a)->ints.data() + start, sizeof(jint) * len);
}
void JNICALL SetIntArrayRegion(JNIEnv *, jintArray a, jsize start, jsize len, const jint *buf) {
  if (Range(Arr(a), start, len)) memcpy(Arr(a)->ints.data() + start, buf, sizeof(jint) * len);
}
void JNICALL GetCharArrayRegion(JNIEnv *, jcharArray a, jsize start, jsize len, jchar *buf) {
  if (Range(Arr(a), start, len)) memcpy(buf, Arr(a)->chars.data() + start, sizeof(jchar) * len);
}
void JNICALL SetCharArrayRegion(JNIEnv *, jcharArray a, jsize start, jsize len, const jchar *buf) {
  if (Range(Arr(a), start, len)) memcpy(Arr(a)->chars.data() + start, buf, sizeof(jchar) * len);
}
jboolean JNICALL ExceptionCheck(JNIEnv *) { return pendingException ? JNI_TRUE : JNI_FALSE; }

// Arrays the library makes live as long as the program.
std::deque<FakeArray> &Made() {
  // A deque, because adding at its end leaves the existing elements where they are; in a vector a
  // later array could move the earlier ones and leave their handles dangling. There is no lock, so
  // arrays must be made by one thread at a time.
  static std::deque<FakeArray> made;
  return made;
}
jbyteArray JNICALL NewByteArray(JNIEnv *, jsize n) {
  Made().emplace_back().bytes.resize(static_cast<size_t>(n));
  return reinterpret_cast<jbyteArray>(&Made().back());
}
jcharArray JNICALL NewCharArray(JNIEnv *, jsize n) {
  FakeArray &a = Made().emplace_back();
  a.isChar = true;
  a.chars.resize(static_cast<size_t>(n));
  return reinterpret_cast<jcharArray>(&a);
}

// env points into the table of the same object, so a FakeEnv must not be copied: the copy would go
// on using the first one's table. It must also outlive the calls that get its env.
struct FakeEnv {
  JNINativeInterface_ table;
  JNIEnv env;
  FakeEnv() {
    // Functions not filled in below stay null, and a call to one of them crashes. An export that
    // uses another JNI function needs its entry added here first.
    memset(&table, 0, sizeof table);
    table.GetArrayLength = GetArrayLength;
    table.GetByteArrayRegion = GetByteArrayRegion;
    table.SetByteArrayRegion = SetByteArrayRegion;
    table.GetIntArrayRegion = GetIntArrayRegion;
    table.SetIntArrayRegion = SetIntArrayRegion;
    table.ExceptionCheck = ExceptionCheck;
    table.GetCharArrayRegion = GetCharArrayRegion;
    table.SetCharArrayRegion = SetCharArrayRegion;
    table.NewByteArray = NewByteArray;
    table.NewCharArray = NewCharArray;
    env.functions = &table;
  }
};

// GetProcAddress returns an untyped address, so the compiler cannot compare these types with the
// exports. A change to an export's parameters must be repeated here by hand.
typedef jint(JNICALL *InitFn)(JNIEnv *, jclass);
typedef jint(JNICALL *GetHandleFn)(JNIEnv *, jclass);
typedef jint(JNICALL *CloseHandleFn)(JNIEnv *, jclass, jint);
typedef jint(JNICALL *InitCompressFn)(JNIEnv *, jclass, jint, jbyteArray, jint);
typedef jint(JNICALL *CompressFn)(JNIEnv *, jclass, jint, jint, jbyteArray, jint, jint, jbyteArray,
                                  jint, jint, jint, jintArray);
typedef jint(JNICALL *InitDecompressFn)(JNIEnv *, jclass, jint, jbyteArray);
// The order of the numbers differs from CompressFn: after the output array RoundTrip passes 0,
// 2080 to compress, but 4128, 0 to decompress.
typedef jint(JNICALL *DecompressFn)(JNIEnv *, jclass, jint, jbyteArray, jint, jint, jbyteArray,
                                    jint, jint, jintArray);

typedef jcharArray(JNICALL *SystemCodePageFn)(JNIEnv *, jclass);
typedef jbyteArray(JNICALL *ConvertInitFn)(JNIEnv *, jclass, jcharArray, jcharArray, jboolean,
                                           jintArray);
// Source and target are plain jarray, so that one type serves both directions: characters to bytes
// in cToX, bytes to characters in xToC.
typedef jint(JNICALL *ConvertRangeFn)(JNIEnv *, jclass, jbyteArray, jarray, jint, jint, jarray,
                                      jint, jint, jintArray);

// The exports of the loaded DLL.
struct Exports {
  // Must stay the first member: the initialisers below run in the order of declaration, and each
  // reads dll through Get. The pointers they yield are good only until FreeLibrary.
  HMODULE dll;
  template <class F>
  F Get(const char *name) {
    // A name the DLL does not export gives a null pointer here, not an error.
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
  }
  InitFn init = Get<InitFn>("Java_com_zor_conn_rfc_driver_CpicDriver_INIT");
  GetHandleFn getHandle = Get<GetHandleFn>("Java_com_zor_conn_rfc_engine_Compress_CsRGetHandle");
  CloseHandleFn closeHandle =
      Get<CloseHandleFn>("Java_com_zor_conn_rfc_engine_Compress_CsRCloseHandle");
  InitCompressFn initCompress =
      Get<InitCompressFn>("Java_com_zor_conn_rfc_engine_Compress_CsRInitCompress");
  CompressFn compress = Get<CompressFn>("Java_com_zor_conn_rfc_engine_Compress_CsRCompress");
  InitDecompressFn initDecompress =
      Get<InitDecompressFn>("Java_com_zor_conn_rfc_engine_Compress_CsRInitDecompress");
  DecompressFn decompress =
      Get<DecompressFn>("Java_com_zor_conn_rfc_engine_Compress_CsRDecompress");
  SystemCodePageFn systemCodePage =
      Get<SystemCodePageFn>("Java_com_zor_i18n_cp_ConverterJNI_GetSystemCodePage");
  ConvertInitFn convertInit = Get<ConvertInitFn>("Java_com_zor_i18n_cp_ConverterJNI_ConvertInit");
  ConvertRangeFn cToX = Get<ConvertRangeFn>("Java_com_zor_i18n_cp_ConverterJNI_ConvertCToXArrR");
  ConvertRangeFn xToC = Get<ConvertRangeFn>("Java_com_zor_i18n_cp_ConverterJNI_ConvertXToCArrR");
};

// Takes a reference that is not const, so a temporary cannot be passed: the handle is only the
// address, and the array has to outlive the call.
jbyteArray J(FakeArray &a) { return reinterpret_cast<jbyteArray>(&a); }
jintArray JI(FakeArray &a) { return reinterpret_cast<jintArray>(&a); }

// Compresses and decompresses plain through the exports, as the Java class
// does: an 8-byte header, pieces of at most 4128 plain and 2080 packed bytes.
std::vector<jbyte> RoundTrip(Exports &x, JNIEnv *env, const std::vector<jbyte> &plain) {
  // The value in res.ints[2] that ends both loops; a negative one is taken as an error.
  const jint kEnd = 1;
  jint h = x.getHandle(env, nullptr);
  EXPECT_GE(h, 0);
  std::vector<jbyte> packed;
  FakeArray out, res;
  out.bytes.resize(2080);
  res.isInt = true;
  res.ints.resize(3);
  EXPECT_EQ(x.initCompress(env, nullptr, h, J(out), static_cast<jint>(plain.size())), 0);
  packed.insert(packed.end(), out.bytes.begin(), out.bytes.begin() + 8);
  size_t off = 0;
  // The bound keeps a library that makes no progress from hanging the test.
  for (int guard = 0; guard < 10000; guard++) {
    FakeArray piece;
    // The piece starts at off, which moves by what the library took and not by n, so bytes it left
    // are offered again. If it takes each piece whole, 20000 bytes go in as four pieces of 4128
    // and one of 3488. Once all is taken n is 0, and empty pieces follow until the end is
    // reported.
    size_t n = std::min<size_t>(4128, plain.size() - off);
    piece.bytes.assign(plain.begin() + static_cast<long>(off),
                       plain.begin() + static_cast<long>(off + n));
    EXPECT_EQ(x.compress(env, nullptr, h, static_cast<jint>(plain.size()), J(piece), 0,
                         static_cast<jint>(n), J(out), 0, 2080, 0, JI(res)),
              0);
    EXPECT_GE(res.ints[2], 0);
    // EXPECT_GE does not stop the function, so the loop is left here before the counts of a failed
    // call are used.
    if (res.ints[2] < 0) break;
    // ints[1] is the number of bytes written to out, ints[0] the number taken from piece. The rest
    // of out is left from earlier calls and must not be copied.
    packed.insert(packed.end(), out.bytes.begin(), out.bytes.begin() + res.ints[1]);
    off += static_cast<size_t>(res.ints[0]);
    if (res.ints[2] == kEnd) break;
  }
  x.closeHandle(env, nullptr, h);

  // A new handle, so nothing of the compression's state carries over. The plain size is not passed
  // again either: the packed bytes are all the decompression gets.
  h = x.getHandle(env, nullptr);
  FakeArray whole;
  whole.bytes = packed;
  EXPECT_EQ(x.initDecompress(env, nullptr, h, J(whole)), 0);
  std::vector<jbyte> back;
  FakeArray plainOut;
  plainOut.bytes.resize(4128);
  // The header went to initDecompress with the whole data; the loop feeds only what follows it.
  off = 8;
  for (int guard = 0; guard < 10000; guard++) {
    FakeArray piece;
    size_t n = std::min<size_t>(2080, packed.size() - off);
    piece.bytes.assign(packed.begin() + static_cast<long>(off),
                       packed.begin() + static_cast<long>(off + n));
    EXPECT_EQ(x.decompress(env, nullptr, h, J(piece), 0, static_cast<jint>(n), J(plainOut), 4128, 0,
                           JI(res)),
              0);
    EXPECT_GE(res.ints[2], 0);
    if (res.ints[2] < 0) break;
    back.insert(back.end(), plainOut.bytes.begin(), plainOut.bytes.begin() + res.ints[1]);
    off += static_cast<size_t>(res.ints[0]);
    if (res.ints[2] == kEnd) break;
  }
  x.closeHandle(env, nullptr, h);
  return back;
}

// The same seed gives the same bytes on each run, so a failing round trip can be repeated.
std::vector<jbyte> Sample(size_t n, unsigned seed) {
  std::vector<jbyte> v(n);
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic, which wraps at 32 bits by definition. Seed 7 becomes 3429651764;
    // shifted right by 16 that is 52332, and modulo 11 it is 5, the letter f. The 11 counts the
    // characters without the closing null, which therefore never gets into the data.
    seed = seed * 1103515245u + 12345u;
    // Text-like data: a small alphabet with repeats.
    v[i] = static_cast<jbyte>("abcdefgh  \n"[(seed >> 16) % 11]);
  }
  return v;
}

TEST(Kiv3Dll, LoadsTracesStartsCompressesFromSeveralThreadsAndUnloads) {
  char tmp[MAX_PATH];
  // The path returned ends with a backslash, so the directory name is appended without one.
  GetTempPathA(sizeof tmp, tmp);
  std::string dir = std::string(tmp) + "kiv3dll_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  // The DLL reads the C run time's environment.
  _putenv(("KIVNATIVE_TRACE_DIR=" + dir).c_str());
  // Has to be set before the load, since the trace file is opened while the DLL attaches.
  _putenv("KIVNATIVE_TRACE=1");

  HMODULE dll = LoadLibraryW(L"zorkiv3.dll");
  ASSERT_NE(dll, nullptr) << "process attach answered FALSE or the DLL is missing: "
                          << GetLastError();
  // The load has already used the level; emptied here, it does not make a later load in this
  // process trace as well.
  _putenv("KIVNATIVE_TRACE=");
  char name[64];
  // Pads the process id to at least six digits: 1234 gives KIVNATIVE_001234.trc, and a longer id
  // is kept whole.
  snprintf(name, sizeof name, "\\KIVNATIVE_%.6d.trc", static_cast<int>(GetCurrentProcessId()));
  EXPECT_NE(GetFileAttributesA((dir + name).c_str()), INVALID_FILE_ATTRIBUTES) << dir + name;

  Exports x{dll};
  ASSERT_NE(x.init, nullptr);
  ASSERT_NE(x.compress, nullptr);
  FakeEnv env;
  EXPECT_EQ(x.init(&env.env, nullptr), 0);
  EXPECT_EQ(x.init(&env.env, nullptr), 0) << "a second start-up does nothing";

  // Larger than one piece of 4128 bytes, so the state kept behind the handle has to carry over at
  // least five compress calls.
  std::vector<jbyte> plain = Sample(20000, 7);
  EXPECT_EQ(RoundTrip(x, &env.env, plain), plain);

  // Threads of the host attach to the DLL, run exports and detach again.
  std::vector<std::thread> threads;
  // Ints and not bools: each thread writes its own element, whereas the packed bits of a
  // vector<bool> would share storage and race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      // Each thread has an environment of its own, as in Java, where a JNIEnv is valid only on its
      // thread. The export table x is shared and only read.
      FakeEnv own;
      // 5000, 8000, 11000 and 14000 bytes with different seeds: each needs several pieces, and
      // data mixed up between handles would show in the comparison.
      std::vector<jbyte> p = Sample(5000 + 3000 * t, 100 + t);
      ok[t] = RoundTrip(x, &own.env, p) == p;
    });
  for (auto &t : threads) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(ok[t], 1) << t;

  // A result array that is too short is refused, not written past.
  FakeArray out, res;
  out.bytes.resize(2080);
  res.isInt = true;
  // One int short of the three that RoundTrip reads.
  res.ints.resize(2);
  FakeArray in;
  in.bytes.resize(10);
  jint h = x.getHandle(&env.env, nullptr);
  EXPECT_EQ(x.initCompress(&env.env, nullptr, h, J(out), 10), 0);
  EXPECT_NE(x.compress(&env.env, nullptr, h, 10, J(in), 0, 10, J(out), 0, 2080, 0, JI(res)), 0);
  EXPECT_NE(x.compress(&env.env, nullptr, h, 10, J(in), 5, 10, J(out), 0, 2080, 0, JI(res)), 0);
  x.closeHandle(&env.env, nullptr, h);

  EXPECT_TRUE(FreeLibrary(dll));
  // FreeLibrary also succeeds when it merely lowers the load count; only the missing module handle
  // shows that the DLL is really gone.
  EXPECT_EQ(GetModuleHandleW(L"zorkiv3.dll"), nullptr);
  // The file goes after the unload and before its directory, because RemoveDirectoryA removes only
  // an empty one.
  DeleteFileA((dir + name).c_str());
  RemoveDirectoryA(dir.c_str());
}

// Copies unit by unit, as char16_t and jchar both have 16 bits. No closing null is added: the
// length alone marks the end.
FakeArray Chars(const std::u16string &s) {
  FakeArray a;
  a.isChar = true;
  a.chars.assign(s.begin(), s.end());
  return a;
}

// The code-page exports as Java calls them: the system's code page of this
// build, and a text to a code page and back through converter objects.
TEST(Kiv3Dll, SystemCodePageIsUtf16AndTextsConvertThroughTheExports) {
  HMODULE dll = LoadLibraryW(L"zorkiv3.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  Exports x{dll};
  ASSERT_TRUE(x.systemCodePage && x.convertInit && x.cToX && x.xToC);
  FakeEnv env;
  EXPECT_EQ(x.init(&env.env, nullptr), 0);
  // The result is an array from Made, so it stays valid to the end of the program and needs no
  // release.
  FakeArray *cp = Arr(x.systemCodePage(&env.env, nullptr));
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(std::u16string(cp->chars.begin(), cp->chars.end()), u"4103");

  const std::u16string text = u"Gr\u00fc\u00dfe aus K\u00f6ln";
  struct Case {
    const char16_t *page;
    // The two pages differ in length: 1100 gives one byte for each character, 3 in all, while 4110
    // needs two for each of the first two and one for the e, 5 in all.
    std::vector<unsigned char> bytes;  // of "\u00fc\u00dfe" (text[2..5))
  } cases[] = {{u"1100", {0xFC, 0xDF, 'e'}}, {u"4110", {0xC3, 0xBC, 0xC3, 0x9F, 'e'}}};
  for (const Case &c : cases) {
    FakeArray java = Chars(u"0000"), page = Chars(c.page), rc;
    rc.isInt = true;
    rc.ints.resize(2);
    // The converter comes back as a byte array, which the conversion calls take as their first
    // argument. enc goes from the java page to the case's page, dec the opposite way.
    FakeArray *enc = Arr(x.convertInit(&env.env, nullptr, reinterpret_cast<jcharArray>(&java),
                                       reinterpret_cast<jcharArray>(&page), JNI_TRUE, JI(rc)));
    ASSERT_EQ(rc.ints[0], 0);
    FakeArray *dec = Arr(x.convertInit(&env.env, nullptr, reinterpret_cast<jcharArray>(&page),
                                       reinterpret_cast<jcharArray>(&java), JNI_TRUE, JI(rc)));
    ASSERT_EQ(rc.ints[0], 0);
    FakeArray in = Chars(text), out, back = Chars(std::u16string(20, u'.'));
    out.bytes.resize(40);
    // The numbers after each array are a start and an end, not a length: characters 2 to 4 are
    // read, and out may be filled from byte 1 up to its size of 40.
    const jint n = x.cToX(&env.env, nullptr, J(*enc), reinterpret_cast<jarray>(&in), 2, 5,
                          reinterpret_cast<jarray>(&out), 1, 40, JI(rc));
    EXPECT_EQ(rc.ints[0], 0);
    EXPECT_EQ(rc.ints[1], 3) << "characters taken";
    ASSERT_EQ(n, static_cast<jint>(c.bytes.size()));
    EXPECT_EQ(std::vector<unsigned char>(out.bytes.begin() + 1, out.bytes.begin() + 1 + n),
              c.bytes);
    // Reads back just the n bytes written, from 1 up to 1 + n, which is 4 for page 1100 and 6 for
    // 4110. The starts differ from 0 throughout, so a conversion that ignored one would fail the
    // comparisons.
    const jint m = x.xToC(&env.env, nullptr, J(*dec), reinterpret_cast<jarray>(&out), 1, 1 + n,
                          reinterpret_cast<jarray>(&back), 4, 20, JI(rc));
    EXPECT_EQ(rc.ints[0], 0);
    ASSERT_EQ(m, 3);
    EXPECT_EQ(std::u16string(back.chars.begin() + 4, back.chars.begin() + 7), text.substr(2, 3));
  }
  EXPECT_TRUE(FreeLibrary(dll));
}

// The library's entry point in a DLL of its own beside two key probes:
// every ending thread gets each key's destructor once, with null when it set
// nothing (the DLL's thread detach, not the programs' TLS callback).
TEST(Kiv3Dll, ThreadDetachRunsKeyDestructorsOnceWithNullForUnsetValues) {
  HMODULE dll = LoadLibraryW(L"kiv3keyprobe.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  auto create = reinterpret_cast<int (*)(void)>(
      reinterpret_cast<void *>(GetProcAddress(dll, "KeyProbeCreate")));
  auto set = reinterpret_cast<int (*)(void *)>(
      reinterpret_cast<void *>(GetProcAddress(dll, "KeyProbeSet")));
  auto counts = reinterpret_cast<void (*)(int *, int *)>(
      reinterpret_cast<void *>(GetProcAddress(dll, "KeyProbeCounts")));
  ASSERT_TRUE(create && set && counts);
  ASSERT_EQ(create(), 0);
  // The counts before the two threads serve as a base, so that only the differences matter and
  // threads that ended earlier do no harm.
  int all0, null0;
  counts(&all0, &null0);
  // Static, so that the address stored under the key stays valid whenever the destructor runs.
  static int value;
  std::thread withValue([&] { EXPECT_EQ(set(&value), 0); });
  // On Windows a thread can be joined only after its DLL detach calls have run, so the counts read
  // after both joins are complete.
  withValue.join();
  // The empty body is enough: the DLL is told of the thread's end even though the thread never
  // called into it.
  std::thread withoutValue([] {});
  withoutValue.join();
  int all, withNull;
  counts(&all, &withNull);
  EXPECT_EQ(all - all0, 2) << "one call per ending thread";
  EXPECT_EQ(withNull - null0, 1) << "the thread that set nothing";
  EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
