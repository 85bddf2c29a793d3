// The exported functions of com.zor.conn.rfc.driver.LG. The JNI functions
// only convert and copy; the native halves run the lookups.
#include "krn/rfc/jnigate.h"
#include "krn/rfc/lgjni.h"

#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "i18n/zoru16/chrutf8.h"
#include "krn/dptrc/dptrc.h"
#include "krn/lg/lgint.h"
#include "krn/rfc/jmarsh.h"
#include "krn/rfc/jmarshint.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {

// The exports' trace lines carry the location of their source by its name.
#define LG_JNI_SRC cU("ploxlg_mt")
#define ZOR_JNI_MODULE "ploxlg_mt"

// The two resolving exports run one at a time. A lock of this module, apart
// from the conversation exports' one.
std::mutex &lg_cs_plox() {
  static std::mutex m;
  return m;
}

#define LG_JNI_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, LG_JNI_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

int SetWait(const ZOR_UC *fn) {
  const int rc = LgSetParam(LG_TIMEOUT, 10000);
  if (rc == 0) return 0;
  LG_JNI_ERR(cU("PLOX> Error %s LgSetParam failed(%d)\n"), fn, rc);
  LgReset();
  LgErrSet(rc);
  return rc < 0 ? 1000 - rc : rc + 2000;
}

}  // namespace

int LgJniMapCode(int rc) { return rc > 0 ? -1000 - rc : rc; }

namespace {

void PutUnit3(unsigned u, char *q) {
  q[0] = static_cast<char>(0xE0 | (u >> 12));
  q[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  q[2] = static_cast<char>(0x80 | (u & 0x3F));
}

// n bytes that are well-formed UTF-8 into out (size bytes, terminated):
// unchanged, except that in Java's modified form (modified) a character
// beyond U+FFFF becomes its two surrogates of three bytes each, as Java
// writes it. -1 when the bytes are not well-formed, 1 when they do not fit
// (out then empty), 0 when copied.
int Utf8Copy(const unsigned char *b, int n, char *out, int size, bool modified) {
  int at = 0;
  for (int i = 0; i < n;) {
    char32_t c = 0;
    const int len = static_cast<int>(Utf8DecodeOne(b + i, static_cast<size_t>(n - i), &c));
    if (len == 0) return -1;
    const int need = len == 4 && modified ? 6 : len;
    if (at + need >= size) {
      // Checked to its end all the same: a value that is not UTF-8 takes
      // the other road whatever its length.
      for (int j = i + len; j < n;) {
        const int l = static_cast<int>(Utf8DecodeOne(b + j, static_cast<size_t>(n - j), &c));
        if (l == 0) return -1;
        j += l;
      }
      out[0] = 0;
      return 1;
    }
    if (len == 4 && modified) {
      const unsigned cp = static_cast<unsigned>(c) - 0x10000u;
      PutUnit3(0xD800u + (cp >> 10), out + at);
      PutUnit3(0xDC00u + (cp & 0x3FFu), out + at + 3);
    } else {
      memcpy(out + at, b + i, static_cast<size_t>(len));
    }
    at += need;
    i += len;
  }
  out[at] = 0;
  return 0;
}

// A value as the message server stored it, as UTF-8 into out (Java's
// modified form when modified). The message server's bytes arrive one
// system character each, and names are stored there as UTF-8: such a value
// keeps its bytes. Only a value that is not UTF-8 is read in the process's
// code page. false when it cannot be had or does not fit (out then empty).
bool FieldToUtf8(const ZOR_UC *field, int width, char *out, int size, bool modified) {
  if (size <= 0) return false;
  int n = 0;
  while (n < width && n < LG_SNC_LEN && field[n] != 0) ++n;
  unsigned char bytes[LG_SNC_LEN];
  bool narrow = true;
  for (int i = 0; i < n && narrow; ++i) {
    const unsigned u = static_cast<std::make_unsigned_t<ZOR_UC>>(field[i]);
    narrow = u <= 0xFFu;
    bytes[i] = static_cast<unsigned char>(u);
  }
  const int copied = narrow ? Utf8Copy(bytes, n, out, size, modified) : -1;
  if (copied >= 0) return copied == 0;
  ZOR_UC text[LG_SNC_LEN + 1];
  memcpy(text, field, static_cast<size_t>(n) * sizeof(ZOR_UC));
  text[n] = 0;
  // Only Java's modified form writes a character beyond U+FFFF (16-bit
  // system characters) as two surrogates; plain UTF-8 takes its four bytes.
  const auto usize = static_cast<unsigned>(size);
  const bool done = modified ? JmIUcsToUtf8s(out, usize, nullptr, text) == JMARSH_OK
                             : UcsToUtf8s(out, size, nullptr, text) == 0;
  if (!done) out[0] = 0;
  return done;
}

}  // namespace

void LgJniFieldUtf8(const ZOR_UC *field, int width, char *out, int size) {
  FieldToUtf8(field, width, out, size, true);
}

int LgJniGetMs(const ZOR_UC *group, const ZOR_UC *mshost, const ZOR_UC *msserv, int with_snc,
               LgJniAnswer *out) {
  const ZOR_UC *fn = with_snc ? cU("plox_lg_snc") : cU("plox_lg");
  memset(out, 0, sizeof *out);
  std::lock_guard<std::mutex> guard(lg_cs_plox());
  DPTRC(2, tf, cU("PLOX> %s\n"), fn);
  int rc = SetWait(fn);
  if (rc != 0) return rc;
  ZOR_UC name[LG_JNI_GROUP_CAP];
  LgICpy(name, LG_JNI_GROUP_CAP, group);
  if (!with_snc && (strcmpUc(group, cU("ANY")) == 0 || strcmpUc(group, cU("any")) == 0)) {
    int count = 0;
    // The first name is copied while lg_mtx is held: the ring's array is
    // not read after the lock is gone.
    rc = LgILocked(cU("LgApplSrvInfo"), [&] {
      LG_CLLIST *groups = nullptr;
      const int lrc = LgIApplSrvInfo(mshost, msserv, nullptr, nullptr, &groups, &count);
      if (lrc == 0 && count > 0) LgICpy(name, LG_JNI_GROUP_CAP, groups[0].cname);
      return lrc;
    });
    if (rc != 0) {
      LG_JNI_ERR(cU("PLOX> Error %s LgApplSrvInfo failed(%d)\n"), fn, rc);
      LgReset();
      LgErrSet(rc);
      return LgJniMapCode(rc);
    }
    if (count == 0) {
      LG_JNI_ERR(cU("PLOX> Error %s LgApplSrvInfo returned no groups(%d)\n"), fn, LGENOGROUPS);
      LgReset();
      LgErrSet(LGENOGROUPS);
      return LGENOGROUPS;
    }
  }
  ZOR_UC addr[LG_ADDR_LEN], instance[40], snc[LG_SNC_LEN + 1];
  uint16_t port = 0;
  unsigned char lb = 0;
  if (with_snc)
    rc = LgGroupSncSec(mshost, msserv, name, addr, LG_ADDR_LEN, &port, nullptr, 0, snc,
                       LG_SNC_LEN + 1, &lb, instance, 40);
  else
    rc = LgGroupSec(mshost, msserv, name, addr, LG_ADDR_LEN, &port, nullptr, 0, &lb, instance, 40);
  if (rc != 0) {
    ZOR_UC sec[LG_SECHOST_LEN];
    LG_JNI_ERR(with_snc ? cU("PLOX> Error %s LgGroupSncSec failed(%d)\n")
                        : cU("PLOX> Error %s LgGroupSec failed(%d)\n"),
               fn, rc);
    DPTRC(1, tf,
          with_snc ? cU("      for mshost: %s, msserv: %s, r_group %s\n")
                   : cU("      mshost: %s, msserv: %s, r_group: %s\n"),
          LgISecHost(mshost, sec, LG_SECHOST_LEN), msserv, name);
    LgReset();
    LgErrSet(rc);
    return LgJniMapCode(rc);
  }
  // Both go to Java as bytes that it reads as UTF-8: a stored value (an
  // address from a server's "IP=" text, an SNC name) keeps its bytes.
  if (!FieldToUtf8(addr, LG_ADDR_LEN, out->addr, LG_JNI_ADDR_UTF8, false)) {
    LG_JNI_ERR(cU("PLOX> Error %s UcsToUtf8s failed(%d)\n"), fn, 1);
    DPTRC(1, tf, cU("      for ipadr=%s\n"), addr);
    LgReset();
    return LG_JNI_E_CONV;
  }
  // Java gets the whole array: the converter may use the room past the
  // terminator as scratch, so clear it again.
  const size_t used = strnlen(out->addr, LG_JNI_ADDR_UTF8);
  memset(out->addr + used, 0, LG_JNI_ADDR_UTF8 - used);
  if (with_snc) {
    if (!FieldToUtf8(snc, LG_SNC_LEN + 1, out->snc, LG_JNI_SNC_UTF8, false)) {
      LG_JNI_ERR(cU("PLOX> Error %s UcsToUtf8s failed(%d)\n"), fn, 1);
      DPTRC(1, tf, cU("      for sncname_app=%s\n"), snc);
      LgReset();
      return LG_JNI_E_CONV;
    }
    out->snc_len = static_cast<int>(strlen(out->snc));
  }
  out->port = port;
  LgReset();
  return 0;
}

int LgJniApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv,
                     std::vector<LG_ASLIST_SNC> *servers, std::vector<LG_CLLIST_SNC> *groups) {
  const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_driver_LG_nativeLgApplSrvInfo");
  int rc = SetWait(fn);
  if (rc != 0) return rc;
  rc = LgApplSrvInfoWithSncCopy(mshost, msserv, servers, groups);
  if (rc != 0) {
    ZOR_UC sec[LG_SECHOST_LEN];
    LG_JNI_ERR(cU("PLOX> Error %s LgApplSrvInfoWithSnc failed(%d) for mshost: %s, msserv %s\n"), fn,
               rc, LgISecHost(mshost, sec, LG_SECHOST_LEN), msserv);
    LgReset();
    LgErrSet(rc);
    return LgJniMapCode(rc);
  }
  LgReset();
  return 0;
}

/* ------------------------------------------------------------ the JNI side */

namespace {

// Java's modified UTF-8 of a string into system characters; null when it
// cannot be had. The caller frees.
ZOR_UC *ToUcString(JNIEnv *env, jstring s) {
  if (env == nullptr || s == nullptr) return nullptr;
  const char *utf = env->GetStringUTFChars(s, nullptr);
  if (utf == nullptr) return nullptr;
  const jsize len = env->GetStringUTFLength(s);
  auto *out = static_cast<ZOR_UC *>(malloc((static_cast<size_t>(len) + 1) * sizeof(ZOR_UC)));
  if (out != nullptr && JmIUtf8sToUcs(out, len + 1, nullptr, utf) != JMARSH_OK) {
    free(out);
    out = nullptr;
  }
  env->ReleaseStringUTFChars(s, utf);
  return out;
}

// Global references of the classes, made once; of two racing threads the
// second one's reference goes.
std::atomic<jclass> g_string{nullptr}, g_string_arr{nullptr}, g_string_2d{nullptr},
    g_string_4d{nullptr};

int ClassRef(JNIEnv *env, std::atomic<jclass> *slot, const char *name) {
  if (slot->load() != nullptr) return 0;
  jclass local = env->FindClass(name);
  if (local == nullptr || env->ExceptionCheck()) return LG_JNI_E_JAVA;
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) return LG_JNI_E_CONV;
  jclass expected = nullptr;
  if (!slot->compare_exchange_strong(expected, global)) env->DeleteGlobalRef(global);
  return 0;
}

// One {key, value} pair at index of row; true when a Java exception is
// pending.
bool CreateKeyValueRow(JNIEnv *env, jobjectArray row, int index, const char *key,
                       const ZOR_UC *value, int width) {
  jobjectArray pair = env->NewObjectArray(2, g_string.load(), nullptr);
  if (pair == nullptr || env->ExceptionCheck()) return true;
  jstring k = env->NewStringUTF(key);
  if (k == nullptr || env->ExceptionCheck()) return true;
  char utf[LG_SNC_LEN * 3 + 1];
  LgJniFieldUtf8(value, width, utf, static_cast<int>(sizeof utf));
  jstring v = env->NewStringUTF(utf);
  if (v == nullptr || env->ExceptionCheck()) return true;
  env->SetObjectArrayElement(pair, 0, k);
  env->SetObjectArrayElement(pair, 1, v);
  env->SetObjectArrayElement(row, index, pair);
  env->DeleteLocalRef(k);
  env->DeleteLocalRef(v);
  env->DeleteLocalRef(pair);
  return env->ExceptionCheck();
}

// Whether the result array's element type takes the two lists (each a
// String[][][]). Another type (String, Integer, String[]) would raise
// ArrayStoreException at the store, and no method of the class throws.
bool HoldsRows(JNIEnv *env, jobjectArray result) {
  jclass arrayClass = env->GetObjectClass(result);
  if (arrayClass == nullptr || env->ExceptionCheck()) return false;
  // Arrays are covariant: a String[][][][] passes for the result's class
  // exactly when the result's elements may be String[][][].
  const bool holds = env->IsAssignableFrom(g_string_4d.load(), arrayClass);
  env->DeleteLocalRef(arrayClass);
  return holds;
}

struct Field {
  const char *key;
  size_t offset;
  int width;
};

template <class T, size_t N>
jobjectArray Rows(JNIEnv *env, const std::vector<T> &items, const Field (&fields)[N]) {
  jobjectArray all =
      env->NewObjectArray(static_cast<jsize>(items.size()), g_string_2d.load(), nullptr);
  if (all == nullptr || env->ExceptionCheck()) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    jobjectArray row = env->NewObjectArray(static_cast<jsize>(N), g_string_arr.load(), nullptr);
    if (row == nullptr || env->ExceptionCheck()) return nullptr;
    const auto *base = reinterpret_cast<const char *>(&items[i]);
    for (size_t f = 0; f < N; ++f) {
      if (CreateKeyValueRow(env, row, static_cast<int>(f), fields[f].key,
                            reinterpret_cast<const ZOR_UC *>(base + fields[f].offset),
                            fields[f].width))
        return nullptr;
    }
    env->SetObjectArrayElement(all, static_cast<jsize>(i), row);
    env->DeleteLocalRef(row);
    if (env->ExceptionCheck()) return nullptr;
  }
  return all;
}

constexpr Field kGroupFields[] = {
    {"cname", offsetof(LG_CLLIST_SNC, cl.cname), 21},
    {"hadrstr", offsetof(LG_CLLIST_SNC, cl.hadrstr), LG_ADDR_LEN},
    {"snrstr", offsetof(LG_CLLIST_SNC, cl.snrstr), LG_PORT_LEN},
    {"release", offsetof(LG_CLLIST_SNC, cl.release), LG_RELEASE_LEN},
    {"snc", offsetof(LG_CLLIST_SNC, snc), LG_SNC_LEN},
};
constexpr Field kServerFields[] = {
    {"asname", offsetof(LG_ASLIST_SNC, as.asname), 41},
    {"hname", offsetof(LG_ASLIST_SNC, as.hname), 33},
    {"hadrstr", offsetof(LG_ASLIST_SNC, as.hadrstr), LG_ADDR_LEN},
    {"sname", offsetof(LG_ASLIST_SNC, as.sname), 21},
    {"snrstr", offsetof(LG_ASLIST_SNC, as.snrstr), LG_PORT_LEN},
    {"zorserv", offsetof(LG_ASLIST_SNC, as.zorserv), 41},
    {"snc", offsetof(LG_ASLIST_SNC, snc), LG_SNC_LEN},
};

jint Resolve(JNIEnv *env, jstring group, jstring mshost, jstring msserv, jbyteArray sncname,
             jbyteArray addr, jintArray port, int with_snc) {
  ZOR_UC g[LG_JNI_GROUP_CAP], h[LG_JNI_HOST_CAP], s[LG_JNI_SERV_CAP];
  if (jStrToUcs(env, group, g, LG_JNI_GROUP_CAP) != 0 ||
      jStrToUcs(env, mshost, h, LG_JNI_HOST_CAP) != 0 ||
      jStrToUcs(env, msserv, s, LG_JNI_SERV_CAP) != 0)
    return LG_JNI_E_CONV;
  LgJniAnswer a;
  const int rc = LgJniGetMs(g, h, s, with_snc, &a);
  if (rc != 0) return rc;
  if (arrToJBarr(a.addr, LG_JNI_ADDR_UTF8, env, addr) != 0) return LG_JNI_E_CONV;
  if (with_snc && arrToJBarr(a.snc, a.snc_len, env, sncname) != 0) return LG_JNI_E_CONV;
  const int p = a.port;
  if (arrToJIarr(&p, 1, env, port) != 0) return LG_JNI_E_CONV;
  return 0;
}

// An export's body behind the gate (JniGuarded): one that throws answers
// LGENOMEM when memory was refused, else LGEINTERN, recorded as the
// look-ups record their failures.
template <class Body>
jint LgJniGuarded(Body &&body) noexcept {
  const auto threw = [](bool memory) -> jint {
    const int rc = memory ? LGENOMEM : LGEINTERN;
    LgReset();
    LgErrSet(rc);
    return rc;
  };
  return JniGuarded(jint{LGENOMEM}, threw, static_cast<Body &&>(body));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_driver_LG_nativeGet_1MS(JNIEnv *env, jclass,
                                                                     jstring group, jstring mshost,
                                                                     jstring msserv,
                                                                     jbyteArray addr,
                                                                     jintArray port) {
  return LgJniGuarded(
      [&]() -> jint { return Resolve(env, group, mshost, msserv, nullptr, addr, port, 0); });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_driver_LG_nativeGet_1MS_1SNC(
    JNIEnv *env, jclass, jstring group, jstring mshost, jstring msserv, jstring /*unused*/,
    jbyteArray sncname, jbyteArray addr, jintArray port) {
  return LgJniGuarded(
      [&]() -> jint { return Resolve(env, group, mshost, msserv, sncname, addr, port, 1); });
}

JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_driver_LG_nativeLgApplSrvInfo(JNIEnv *env, jclass,
                                                                           jstring mshost,
                                                                           jstring msserv,
                                                                           jobjectArray result) {
  static const ZOR_UC *fn = cU("Java_com_zor_conn_rfc_driver_LG_nativeLgApplSrvInfo");
  return LgJniGuarded([&]() -> jint {
    if (env == nullptr) return LG_JNI_E_CONV;
    const std::unique_ptr<ZOR_UC, decltype(&free)> h(ToUcString(env, mshost), &free);
    const std::unique_ptr<ZOR_UC, decltype(&free)> s(ToUcString(env, msserv), &free);
    if (h == nullptr || s == nullptr) return LG_JNI_E_CONV;
    ZOR_UC sec[LG_SECHOST_LEN];
    DPTRC(2, tf, cU("PLOX> %s LgApplSrvInfo mshost: %s, msserv: %s\n"), fn,
          LgISecHost(h.get(), sec, LG_SECHOST_LEN), s.get());
    int crc = ClassRef(env, &g_string, "java/lang/String");
    if (crc == 0) crc = ClassRef(env, &g_string_arr, "[Ljava/lang/String;");
    if (crc == 0) crc = ClassRef(env, &g_string_2d, "[[Ljava/lang/String;");
    if (crc == 0) crc = ClassRef(env, &g_string_4d, "[[[[Ljava/lang/String;");
    if (crc != 0) return crc;
    // An array that cannot take both lists is refused before the look-up.
    if (result == nullptr || env->GetArrayLength(result) != 2 || !HoldsRows(env, result)) {
      env->ExceptionClear();
      return LG_JNI_E_CONV;
    }
    std::vector<LG_ASLIST_SNC> servers;
    std::vector<LG_CLLIST_SNC> groups;
    const int rc = LgJniApplSrvInfo(h.get(), s.get(), &servers, &groups);
    if (rc != 0) return rc;
    jobjectArray g = Rows(env, groups, kGroupFields);
    if (g == nullptr) return LG_JNI_E_JAVA;
    jobjectArray v = Rows(env, servers, kServerFields);
    if (v == nullptr) return LG_JNI_E_JAVA;
    env->SetObjectArrayElement(result, 0, g);
    env->SetObjectArrayElement(result, 1, v);
    if (env->ExceptionCheck()) return LG_JNI_E_JAVA;
    return 0;
  });
}

}  // extern "C"
