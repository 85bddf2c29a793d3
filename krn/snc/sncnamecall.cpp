// The public name and ACL-key calls: conversions between printable names
// and ACL keys, a session's own and peer names, the adapters' names.
#include <cstring>
#include <new>

#include "krn/snc/sncint.h"
#include "zorresult.h"

namespace {

// SncGetAdapterName copies this text out when security is not available. The newline at its end is
// part of the name and counts towards the buffer size a caller needs.
constexpr const char *snc_dummy_adapter_name =
    "Internal Dummy SNC-Adapter -- no GSS-API library installed.\n";

int NeedSecurity() {
  // Tested first, so a library that is not initialized answers SNCERR_INIT_FIRST whatever
  // snc_sec_avail holds.
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (!snc_sec_avail) return SNCERR_NO_SEC;
  return SNCERR_OK;
}

SNC_HDL FirstDefault() {
  return (snc_ads_count > 0 && snc_ads[0]) ? snc_ads[0]->default_hdl : nullptr;
}

// The session a call works on (null: adapter #1's default record), its
// status cleared; SNCERR_BAD_SNC_HDL for a given handle that is not one.
int Target(SNC_HDL hdl, SNC_HDL *out) {
  *out = hdl ? hdl : FirstDefault();
  // *out is already set here, so on failure the caller still holds the rejected handle and must
  // pass it through Ctx before tracing. The status is cleared only once the handle has passed the
  // test.
  if (!SncPValidHdl(*out)) return SNCERR_BAD_SNC_HDL;
  SncPClearStatus(*out);
  return SNCERR_OK;
}

// The session an API trace names: none for a handle that is not one.
SNC_HDL Ctx(SNC_HDL hdl) { return SncPValidHdl(hdl) ? hdl : nullptr; }

// Passing a null pointer to a %s conversion is undefined, so the entry traces print this text
// instead.
const char *OrNull(const char *s) { return s ? s : "(Null)"; }

// The length of a byte argument of the API trace: 0 without bytes.
long ByteLen(const void *p, size_t n) { return p != nullptr ? static_cast<long>(n) : 0L; }

// "buf_max" shows only when the buffer was too small.
unsigned BufMaxArg(int rc) {
  // For example, SNCERR_OK gives FORMAT|IN|HIDE, while SNCERR_BUFFER_TOO_SMALL gives FORMAT|IN
  // alone. rc must therefore be final before the trace arguments are built.
  const unsigned shown = SNC_ARG_FORMAT | SNC_ARG_IN;
  return rc == SNCERR_BUFFER_TOO_SMALL ? shown : shown | SNC_ARG_HIDE;
}

// The result of the latest conversion in each direction, per thread: a
// pointer handed out stays valid until this thread's next conversion of
// the same kind, whatever other threads convert, and after the thread's end
// until a later thread's conversion reuses its slot.
ZorLasting<ZorResultStore<SNC_NAME_ID>> snc_name2acl;
ZorLasting<ZorResultStore<SNC_NAME_ID>> snc_acl2name;

// The calling thread's record of a store, emptied; null without memory.
SNC_NAME_ID *Held(ZorResultStore<SNC_NAME_ID> &store) {
  // The store is fetched anew for each conversion because the record depends on the calling
  // thread.
  SNC_NAME_ID *held = store.MineOrNull();
  if (held == nullptr) return nullptr;
  // The old contents must be released before the blank record is assigned over them, or the
  // pointers they hold would be lost. This is also the moment at which a pointer handed out by
  // this thread's previous conversion goes stale.
  SncPFreeName(held);
  *held = SNC_NAME_ID{};
  return held;
}

// Bytes into a caller's buffer: SNCERR_BUFFER_TOO_SMALL (buffer left empty)
// when they do not fit; the rest zero-filled.
int CopyBytes(const void *src, size_t n, void *buf, size_t buf_max, size_t *buf_len) {
  // Checked before anything is written, so buf and *buf_len keep the cleared values the caller
  // gave them. A key needs no terminator: 16 bytes fit a 16-byte buffer exactly, and the memset
  // below then fills nothing.
  if (n > buf_max) return SNCERR_BUFFER_TOO_SMALL;
  memcpy(buf, src, n);
  memset(static_cast<char *>(buf) + n, 0, buf_max - n);
  // The zero fill cannot be told apart from zero bytes inside a key, so this count is the only
  // sign of where the key ends. A 10-byte key in a 16-byte buffer has bytes 10 to 15 zeroed and
  // reports 10.
  if (buf_len) *buf_len = n;
  return SNCERR_OK;
}

// A caller's output buffer as the trace shows it: a buffer of no size holds
// no text, whatever its bytes.
const void *OutText(const char *buf, size_t size) { return buf != nullptr && size > 0 ? buf : ""; }

// Text into a caller's buffer with its terminator.
int CopyText(const char *text, char *buf, size_t buf_max) {
  const size_t n = strlen(text);
  // Equality is also refused because the terminator needs a byte: a text of 7 characters needs
  // buf_max 8. Nothing is cut short; on failure the buffer is left untouched.
  if (n >= buf_max) return SNCERR_BUFFER_TOO_SMALL;
  memcpy(buf, text, n + 1);
  return SNCERR_OK;
}

bool HasPrintable(const SNC_NAME_ID &n) { return n.nt != 0 && n.printable[0] != '\0'; }
// The type has to match as well as the pointer: bytes held under another xp_type do not count as
// an ACL key.
bool HasKey(const SNC_NAME_ID &n) { return n.xp_name != nullptr && n.xp_type == SNC_XP_EXPORTED; }

// The own name, taken from the initiating credentials when not known yet.
int OwnName(SNC_HDL s, bool key) {
  // Only the form asked for is tested. A session that knows its printable name but has no exported
  // key still goes to the credentials when key is true, and s->me is then filled again.
  if (key ? HasKey(s->me) : HasPrintable(s->me)) return SNCERR_OK;
  // Needed by the call below; the lifetime is not passed on. SncGetIdentity is the call that
  // reports it.
  OM_uint32 life = 0;
  return SncPNameFromCred(s, &s->me, GSS_C_INITIATE, &life);
}

// Converts in the thread's own record, with adapter #1's default session as the context. *rec is
// set even when the conversion fails, so a caller may trace the record but must check the result
// before handing anything out. Without memory *rec is left alone, and the callers start it as null
// for that reason.
int NameToKey(const char *name, const SNC_NAME_ID **rec) {
  SNC_NAME_ID *held = Held(snc_name2acl.value);
  if (held == nullptr) return SNCERR_NO_RESOURCE;
  // Text goes in with length 0 and the flag false; KeyToName passes the byte count and true.
  const int rc = SncPSetNewName(FirstDefault(), held, name, 0, false);
  *rec = held;
  return rc;
}

// Works as NameToKey does but in the other store, so converting a key leaves the pointer from this
// thread's last name conversion valid.
int KeyToName(const void *key, size_t n, const SNC_NAME_ID **rec) {
  SNC_NAME_ID *held = Held(snc_acl2name.value);
  if (held == nullptr) return SNCERR_NO_RESOURCE;
  const int rc = SncPSetNewName(FirstDefault(), held, key, n, true);
  *rec = held;
  return rc;
}

// What the peer calls answer when the peer's name is not held.
int PeerMissing(const SNC_HDL_DESC *s, const char *fn, const char *what) {
  // Tested before the role, so an established session without the peer's name is an internal error
  // for initiator and acceptor alike.
  if (s->state == SNC_STATE_ESTABLISHED) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? state=ESTABLISHED, but no %s !?", fn, what);
    return SNCERR_INTERNAL;
  }
  // The initiating side is told that the name is not available rather than to try again, whatever
  // its state short of ESTABLISHED.
  if (s->role == SNC_INITIATE) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): %s not set !?", fn, what);
    return SNCERR_NOT_AVAIL;
  }
  // An acceptor can be told to retry while its state lies from SNC_STATE_UNDECIDED to
  // SNC_STATE_ACC_REFR, both ends included. The test relies on the numeric order of the state
  // values, so a state added to the enumeration may fall into this range.
  if (s->role == SNC_ACCEPT)
    return (s->state >= SNC_STATE_UNDECIDED && s->state <= SNC_STATE_ACC_REFR) ? SNCERR_TRY_LATER
                                                                               : SNCERR_NOT_AVAIL;
  // Reached only when the role is neither initiator nor acceptor.
  return SNCERR_INTERNAL;
}

}  // namespace

// The key handed out belongs to the thread's record, so the caller must not free it and must copy
// it to keep it past the next name conversion.
int SncNameToAclKey(const char *name, const void **aclkey, int *aclkey_len) {
  static const char *const kFn = "SncNameToAclKey";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(name=\"%.260s\", &aclkey=%p, &aclkey_len=%p)\n", kFn,
                 OrNull(name), static_cast<void *>(aclkey), static_cast<void *>(aclkey_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  // Repeated under the lock, because another thread may have changed the library's state while
  // this one waited. The first test lets a call that cannot succeed return without taking the
  // lock.
  if (int rc = NeedSecurity()) return rc;
  SncPClearStatus(FirstDefault());
  // Cleared ahead of the argument test, so each failure from here on leaves null and 0. The two
  // early returns above leave the caller's variables as they were.
  if (aclkey) *aclkey = nullptr;
  if (aclkey_len) *aclkey_len = 0;
  int rc = SNCERR_OK;
  const SNC_NAME_ID *rec = nullptr;
  // A call refused here does not touch the thread's record, so an earlier pointer stays valid.
  // Once NameToKey runs, the old pointer is gone even if the conversion fails.
  if (name == nullptr || aclkey == nullptr || aclkey_len == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else if ((rc = NameToKey(name, &rec)) == SNCERR_OK) {
    *aclkey = rec->xp_name;
    *aclkey_len = rec->xp_len;
  }
  // Traced under the lock on success and failure alike. rec is null when the arguments were
  // refused or no record could be had.
  SncPApiTrace(FirstDefault(), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_OUT), "name",
               static_cast<const void *>(name ? name : ""), 0L, "aclkey ",
               rec ? rec->xp_name : nullptr, rec ? ByteLen(rec->xp_name, rec->xp_len) : 0L);
  return rc;
}

// The caller gets its own copy, which later conversions do not change. The work still passes
// through the record that SncNameToAclKey uses, so this call ends the life of a pointer which that
// function gave the same thread.
int SncNameToAclKey_r(const char *name, void *buf, size_t buf_max, size_t *buf_len) {
  static const char *const kFn = "SncNameToAclKey_r";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(name=\"%.260s\", buf=%p, buf_max=%u, &buf_len=%p)\n", kFn,
                 OrNull(name), buf, static_cast<unsigned>(buf_max), static_cast<void *>(buf_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  SncPClearStatus(FirstDefault());
  // The whole buffer is zeroed, not just the first byte, since the result is binary and CopyBytes
  // writes nothing when the key does not fit.
  if (buf && buf_max) memset(buf, 0, buf_max);
  if (buf_len) *buf_len = 0;
  int rc = SNCERR_OK;
  const SNC_NAME_ID *rec = nullptr;
  if (name == nullptr || buf == nullptr || buf_max == 0 || buf_len == nullptr)
    rc = SNCERR_FUNC_ARGS;
  else if ((rc = NameToKey(name, &rec)) == SNCERR_OK)
    rc = CopyBytes(rec->xp_name, rec->xp_len, buf, buf_max, buf_len);
  // BufMaxArg needs the final rc, so the trace comes after the copy. When the key does not fit,
  // *buf_len is still 0: the trace shows an empty key with buf_max, and the caller is not told the
  // size required.
  SncPApiTrace(FirstDefault(), kFn, rc,
               SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_OUT, BufMaxArg(rc)), "name",
               static_cast<const void *>(name ? name : ""), 0L, "aclkey ",
               static_cast<const void *>(buf), buf_len ? ByteLen(buf, *buf_len) : 0L, "buf_max",
               nullptr, static_cast<long>(buf_max));
  return rc;
}

int SncAclKeyToName(const void *aclkey, int aclkey_len, const char **name) {
  static const char *const kFn = "SncAclKeyToName";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(aclkey=%p, aclkey_len=%d, &name=%p)\n", kFn, aclkey,
                 aclkey_len, static_cast<void *>(name));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  SncPClearStatus(FirstDefault());
  if (name) *name = nullptr;
  int rc = SNCERR_OK;
  const SNC_NAME_ID *rec = nullptr;
  // The length is signed here, so negative values are refused along with 0; the cast below would
  // turn -1 into a huge size_t.
  if (aclkey == nullptr || aclkey_len <= 0 || name == nullptr)
    rc = SNCERR_FUNC_ARGS;
  else if ((rc = KeyToName(aclkey, static_cast<size_t>(aclkey_len), &rec)) == SNCERR_OK)
    *name = rec->printable;
  // The same sign test guards the length for the trace, as this line also runs for refused
  // arguments.
  SncPApiTrace(FirstDefault(), kFn, rc, SncArgs(SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT), "aclkey ",
               aclkey, aclkey_len > 0 ? ByteLen(aclkey, static_cast<size_t>(aclkey_len)) : 0L,
               "name   ", static_cast<const void *>(rec ? rec->printable : ""), 0L);
  return rc;
}

// Like SncNameToAclKey_r, this copies out of the thread's shared record, so a name pointer that
// SncAclKeyToName gave this thread goes stale.
int SncAclKeyToName_r(const void *aclkey, size_t aclkey_len, char *buf, size_t buf_max) {
  static const char *const kFn = "SncAclKeyToName_r";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(aclkey=%p, aclkey_len=%u, buf=%p, buf_max=%u)\n", kFn,
                 aclkey, static_cast<unsigned>(aclkey_len), static_cast<void *>(buf),
                 static_cast<unsigned>(buf_max));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  SncPClearStatus(FirstDefault());
  // One terminator is enough for text: after a failure the caller reads an empty string, and a
  // name too long for the buffer is not delivered in part.
  if (buf && buf_max) buf[0] = '\0';
  int rc = SNCERR_OK;
  const SNC_NAME_ID *rec = nullptr;
  if (aclkey == nullptr || aclkey_len == 0 || buf == nullptr || buf_max == 0)
    rc = SNCERR_FUNC_ARGS;
  else if ((rc = KeyToName(aclkey, aclkey_len, &rec)) == SNCERR_OK)
    rc = CopyText(rec->printable, buf, buf_max);
  SncPApiTrace(FirstDefault(), kFn, rc,
               SncArgs(SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT, BufMaxArg(rc)), "aclkey ", aclkey,
               ByteLen(aclkey, aclkey_len), "name   ", OutText(buf, buf_max), 0L, "buf_max",
               nullptr, static_cast<long>(buf_max));
  return rc;
}

// The pointer handed out belongs to the session's record and not to a per-thread one. Setting a
// new name on that session, or SncGetIdentity with a non-zero check, can replace it from any
// thread; SncGetMyName_r gives a copy instead.
int SncGetMyName(SNC_HDL hdl, const char **myname) {
  static const char *const kFn = "SncGetMyName";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &myname=%p)\n", kFn, static_cast<void *>(hdl),
                 static_cast<void *>(myname));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (myname) *myname = nullptr;
  SNC_HDL s = nullptr;
  int rc = Target(hdl, &s);
  // The argument test runs only while rc is still OK, so a bad handle is reported in preference to
  // a missing output pointer.
  if (rc == SNCERR_OK && myname == nullptr) rc = SNCERR_FUNC_ARGS;
  if (rc == SNCERR_OK && (rc = OwnName(s, false)) == SNCERR_OK) *myname = s->me.printable;
  // s may be the handle that Target rejected, so it goes to the trace only through Ctx.
  SncPApiTrace(Ctx(s), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "myname",
               static_cast<const void *>(myname && *myname ? *myname : ""), 0L);
  return rc;
}

int SncGetMyName_r(SNC_HDL hdl, char *buf, size_t buf_max) {
  static const char *const kFn = "SncGetMyName_r";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, buf=%p, buf_max=%u)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(buf),
                 static_cast<unsigned>(buf_max));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (buf && buf_max) buf[0] = '\0';
  SNC_HDL s = nullptr;
  int rc = Target(hdl, &s);
  if (rc == SNCERR_OK && (buf == nullptr || buf_max == 0)) rc = SNCERR_FUNC_ARGS;
  // The copy is made with the lock held, so another call cannot replace s->me between the lookup
  // and the copy.
  if (rc == SNCERR_OK && (rc = OwnName(s, false)) == SNCERR_OK)
    rc = CopyText(s->me.printable, buf, buf_max);
  SncPApiTrace(Ctx(s), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT, BufMaxArg(rc)), "myname",
               OutText(buf, buf_max), 0L, "buf_max", nullptr, static_cast<long>(buf_max));
  return rc;
}

int SncGetMyAclKey(SNC_HDL hdl, const void **aclkey, int *aclkey_len) {
  static const char *const kFn = "SncGetMyAclKey";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &aclkey=%p, &aclkey_len=%p)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(aclkey),
                 static_cast<void *>(aclkey_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (aclkey) *aclkey = nullptr;
  if (aclkey_len) *aclkey_len = 0;
  SNC_HDL s = nullptr;
  int rc = Target(hdl, &s);
  if (rc == SNCERR_OK && (aclkey == nullptr || aclkey_len == nullptr)) rc = SNCERR_FUNC_ARGS;
  // OwnName is asked for the key form, so a session whose printable name alone is known is
  // completed from its credentials first.
  if (rc == SNCERR_OK && (rc = OwnName(s, true)) == SNCERR_OK) {
    *aclkey = s->me.xp_name;
    *aclkey_len = s->me.xp_len;
  }
  // After a failure s may be a rejected handle, so s->me is read for the trace only when this is
  // true.
  const bool got = rc == SNCERR_OK;
  SncPApiTrace(Ctx(s), kFn, rc, SncArgs(SNC_ARG_OUT, SNC_ARG_TEXT | SNC_ARG_OUT), "aclkey",
               got ? s->me.xp_name : nullptr, got ? ByteLen(s->me.xp_name, s->me.xp_len) : 0L,
               "created from", static_cast<const void *>(got ? s->me.printable : ""), 0L);
  return rc;
}

int SncGetMyAclKey_r(SNC_HDL hdl, void *buf, size_t buf_max, size_t *buf_len) {
  static const char *const kFn = "SncGetMyAclKey_r";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, buf=%p, buf_max=%u, &buf_len=%p)\n", kFn,
                 static_cast<void *>(hdl), buf, static_cast<unsigned>(buf_max),
                 static_cast<void *>(buf_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (buf && buf_max) memset(buf, 0, buf_max);
  if (buf_len) *buf_len = 0;
  SNC_HDL s = nullptr;
  int rc = Target(hdl, &s);
  // Checked before OwnName, so a call with unusable buffers does not cause a credential lookup.
  if (rc == SNCERR_OK && (buf == nullptr || buf_max == 0 || buf_len == nullptr))
    rc = SNCERR_FUNC_ARGS;
  if (rc == SNCERR_OK && (rc = OwnName(s, true)) == SNCERR_OK)
    rc = CopyBytes(s->me.xp_name, s->me.xp_len, buf, buf_max, buf_len);
  SncPApiTrace(Ctx(s), kFn, rc, SncArgs(SNC_ARG_OUT, SNC_ARG_TEXT | SNC_ARG_OUT, BufMaxArg(rc)),
               "aclkey", static_cast<const void *>(buf), buf_len ? ByteLen(buf, *buf_len) : 0L,
               "created from", static_cast<const void *>(rc == SNCERR_OK ? s->me.printable : ""),
               0L, "buf_max", nullptr, static_cast<long>(buf_max));
  return rc;
}

// The handle is used as given, with no fallback to adapter #1's default record as in the calls for
// the own name: a peer belongs to one session.
int SncGetPeerName(SNC_HDL hdl, const char **peer_name) {
  static const char *const kFn = "SncGetPeerName";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &peer_name=%p)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(peer_name));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (peer_name) *peer_name = nullptr;
  SncPClearStatus(hdl);
  int rc = SNCERR_OK;
  if (!SncPValidHdl(hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (peer_name == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else if (hdl->state == SNC_STATE_NONE) {
    // This state is tested ahead of the record, so a peer name already held there is not handed
    // out yet.
    rc = SNCERR_TRY_LATER;
  } else if (HasPrintable(hdl->peer)) {
    *peer_name = hdl->peer.printable;
  } else {
    // The record has no printable name, so the state and the role decide between an internal
    // error, a retry and not available.
    rc = PeerMissing(hdl, kFn, "peer_name");
  }
  SncPApiTrace(Ctx(hdl), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "peer_name",
               static_cast<const void *>(peer_name && *peer_name ? *peer_name : ""), 0L);
  return rc;
}

// Follows the steps of SncGetPeerName but looks only for the exported key. A peer with a printable
// name and no key therefore ends in PeerMissing.
int SncGetPeerAclKey(SNC_HDL hdl, const void **peer_aclkey, int *peer_aclkey_len) {
  static const char *const kFn = "SncGetPeerAclKey";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &peer_aclkey=%p, &peer_aclkey_len=%p)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(peer_aclkey),
                 static_cast<void *>(peer_aclkey_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (peer_aclkey) *peer_aclkey = nullptr;
  if (peer_aclkey_len) *peer_aclkey_len = 0;
  SncPClearStatus(hdl);
  int rc = SNCERR_OK;
  if (!SncPValidHdl(hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (peer_aclkey == nullptr || peer_aclkey_len == nullptr) {
    rc = SNCERR_FUNC_ARGS;
  } else if (hdl->state == SNC_STATE_NONE) {
    rc = SNCERR_TRY_LATER;
  } else if (HasKey(hdl->peer)) {
    *peer_aclkey = hdl->peer.xp_name;
    *peer_aclkey_len = hdl->peer.xp_len;
  } else {
    rc = PeerMissing(hdl, kFn, "peer_aclkey");
  }
  // Also guards the handle: if validation failed, hdl->peer must not be read for the trace.
  const bool got = rc == SNCERR_OK;
  SncPApiTrace(Ctx(hdl), kFn, rc, SncArgs(SNC_ARG_OUT), "peer_aclkey",
               got ? hdl->peer.xp_name : nullptr,
               got ? ByteLen(hdl->peer.xp_name, hdl->peer.xp_len) : 0L);
  return rc;
}

// With check 0 this reports the name the session already holds and a lifetime of 0. Any other
// value refills s->me from the credentials of the given role, so it changes the session as well as
// reading it.
int SncGetIdentity(SNC_HDL hdl, char *name_buf, size_t name_len_max, int role, int check,
                   int *lifetime) {
  static const char *const kFn = "SncGetIdentity";
  if (ct_level >= 3)
    SncPDevTrace(
        DPTRC_DETAIL,
        "->> %.32s(snc_hdl=%p, &name_buf=%p,\n   name_len_max=%u, role=%s, check=%d, &lifetime= %p)\n",
        kFn, static_cast<void *>(hdl), static_cast<void *>(name_buf),
        static_cast<unsigned>(name_len_max), SncIRoleName(role), check,
        static_cast<void *>(lifetime));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  SNC_HDL s = nullptr;
  int rc = Target(hdl, &s);
  if (rc == SNCERR_OK && (name_buf == nullptr || name_len_max == 0)) rc = SNCERR_FUNC_ARGS;
  // Runs even after a bad handle, so the caller's buffer is empty on every failure past the
  // library checks.
  if (name_buf != nullptr && name_len_max > 0) memset(name_buf, 0, name_len_max);
  if (lifetime) *lifetime = 0;
  // The role is validated even when check is 0 and it is not used any further.
  if (rc == SNCERR_OK && role != SNC_INITIATE && role != SNC_ACCEPT) rc = SNCERR_FUNC_ARGS;
  if (rc == SNCERR_OK && check != 0) {
    OM_uint32 life = 0;
    rc = SncPNameFromCred(s, &s->me, role == SNC_INITIATE ? GSS_C_INITIATE : GSS_C_ACCEPT, &life);
    // An indefinite credential is reported as -1, which sets it apart from the 0 stored above. A
    // lifetime of 3600 is passed on as 3600.
    if (rc == SNCERR_OK && lifetime)
      *lifetime = life == GSS_C_INDEFINITE ? -1 : static_cast<int>(life);
    // Only the value 1 adds this trace line; other non-zero values do the same lookup silently.
    if (rc == SNCERR_OK && check == 1 && ct_level >= 2)
      SncPDevTrace(DPTRC_FLOW, "      lifetime=%.64s\n", SncPCredLifetime(life));
  }
  // A session without a printable name is no error here: rc stays OK and the buffer stays empty,
  // so callers have to test for an empty name.
  if (rc == SNCERR_OK && HasPrintable(s->me))
    rc = CopyText(s->me.printable, name_buf, name_len_max);
  char life[24];
  // The trace takes the lifetime as text, and a caller that passed no pointer is shown as 0.
  snprintf(life, sizeof life, "%d", lifetime ? *lifetime : 0);
  SncPApiTrace(Ctx(s), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT, SNC_ARG_TEXT | SNC_ARG_OUT),
               "myname", OutText(name_buf, name_len_max), 0L, "lifetime",
               static_cast<const void *>(life), 0L);
  return rc;
}

namespace {

// Shared by SncSetMyName and SncSetMyAclKey. The new name is built in a local record and installed
// only when complete, so a failed call leaves the old name in force.
int SetMyName(SNC_HDL hdl, const void *name, size_t n, bool key, const char *fn) {
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  SNC_HDL s = hdl ? hdl : FirstDefault();
  SncPClearStatus(s);
  int rc = SNCERR_OK;
  if (!SncPValidHdl(s)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (s->state != SNC_STATE_NONE) {
    // The own name can be changed only while the state is SNC_STATE_NONE.
    rc = SNCERR_NOT_AVAIL;
  } else {
    SNC_NAME_ID fresh{};
    // A key of length 0 is handled as an empty text name, with the key flag off. SncSetMyAclKey
    // with a null key thus makes the same conversion as SncSetMyName with a null name.
    rc = SncPSetNewName(s, &fresh, key && n == 0 ? "" : name, n, key && n != 0);
    if (rc != SNCERR_OK) {
      // fresh is a plain local, so whatever a failed conversion left in it has to be released
      // here.
      SncPFreeName(&fresh);
    } else {
      // An index outside the loaded adapters falls back to 0: with two adapters, 1 is kept and 5
      // becomes 0. This keeps the array access below within snc_ads_count.
      const unsigned idx = fresh.idx < static_cast<unsigned>(snc_ads_count) ? fresh.idx : 0;
      // Without a handle the name goes to the default record of the adapter that fresh.idx names,
      // which need not be adapter #1, although s served as the context for the conversion.
      SNC_HDL dst = hdl ? s : (snc_ads_count > 0 ? snc_ads[idx]->default_hdl : s);
      SncPFreeName(&dst->me);
      // A member-wise copy that hands the contents of fresh over to dst. fresh must not be
      // released afterwards, and the old name had to be released first.
      dst->me = fresh;
      if (hdl) {
        // Only a session given by the caller is tied to the adapter and marked as having its name
        // set; default records keep both fields as they are.
        s->idx = idx;
        s->me_set = 1;
      }
    }
  }
  if (key)
    SncPApiTrace(Ctx(s), fn, rc, SncArgs(SNC_ARG_IN), "aclkey", name, ByteLen(name, n));
  else
    SncPApiTrace(Ctx(s), fn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_IN), "myname", name, 0L);
  return rc;
}

}  // namespace

int SncSetMyName(SNC_HDL hdl, const char *myname) {
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, myname=\"%.260s\")\n", "SncSetMyName",
                 static_cast<void *>(hdl), myname ? myname : "(Null)");
  // SetMyName takes the lock and does the checks; a null name is passed on as an empty one.
  return SetMyName(hdl, myname ? myname : "", 0, false, "SncSetMyName");
}

int SncSetMyAclKey(SNC_HDL hdl, const void *aclkey, size_t aclkey_len) {
  if (ct_level >= 3) {
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, aclkey=%p, aclkey_len=%u)\n",
                 "SncSetMyAclKey", static_cast<void *>(hdl), aclkey,
                 static_cast<unsigned>(aclkey_len));
    // At trace level 3 the last argument is 256, from level 4 on it is the key's full length. A
    // null key is dumped with length 0.
    SncPHexDump(DPTRC_DETAIL, "aclkey", aclkey, aclkey ? aclkey_len : 0,
                ct_level >= 4 ? aclkey_len : 256);
  }
  return SetMyName(hdl, aclkey, aclkey ? aclkey_len : 0, true, "SncSetMyAclKey");
}

int SncGetPeerAdapterName(SNC_HDL hdl, char *name, size_t max_len) {
  static const char *const kFn = "SncGetPeerAdapterName";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, &name=%p, max_len=%u)\n", kFn,
                 static_cast<void *>(hdl), static_cast<void *>(name),
                 static_cast<unsigned>(max_len));
  if (int rc = NeedSecurity()) return rc;
  SncPMutexGuard lock;
  if (int rc = NeedSecurity()) return rc;
  if (name && max_len) name[0] = '\0';
  SncPClearStatus(hdl);
  int rc = SNCERR_OK;
  if (name == nullptr || max_len == 0) {
    // Here the buffer is checked before the handle, the reverse of SncGetPeerName, so a call with
    // both wrong gets SNCERR_FUNC_ARGS.
    rc = SNCERR_FUNC_ARGS;
  } else if (!SncPValidHdl(hdl)) {
    rc = SNCERR_BAD_SNC_HDL;
  } else if (hdl->peer_adapter[0] != '\0') {
    // Unlike CopyText this delivers a shortened name: with max_len 4, "abcdef" arrives as "abc"
    // and the call still returns SNCERR_BUFFER_TOO_SMALL.
    snprintf(name, max_len, "%s", hdl->peer_adapter);
    rc = strlen(hdl->peer_adapter) >= max_len ? SNCERR_BUFFER_TOO_SMALL : SNCERR_OK;
  } else if (hdl->state >= SNC_STATE_UNDECIDED && hdl->state <= SNC_STATE_ACC_REFR) {
    rc = SNCERR_TRY_LATER;
  } else {
    // An established session should know its peer's adapter, so a missing name is an internal
    // error there; in the remaining states it is just not available.
    rc = hdl->state == SNC_STATE_ESTABLISHED ? SNCERR_INTERNAL : SNCERR_NOT_AVAIL;
  }
  SncPApiTrace(Ctx(hdl), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "name",
               OutText(name, max_len), 0L);
  return rc;
}

int SncGetAdapterName(SNC_HDL hdl, unsigned slot, char *name, size_t max_len) {
  static const char *const kFn = "SncGetAdapterName";
  if (ct_level >= 3)
    SncPDevTrace(DPTRC_DETAIL, "->> %.32s(snc_hdl=%p, slot=%u, &name=%p, max_len=%u)\n", kFn,
                 static_cast<void *>(hdl), slot, static_cast<void *>(name),
                 static_cast<unsigned>(max_len));
  // Only initialization is required, not NeedSecurity, because the call also has an answer for a
  // library without security.
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  SncPMutexGuard lock;
  if (!snc_initialized) return SNCERR_INIT_FIRST;
  if (name && max_len) name[0] = '\0';
  SncPClearStatus(hdl);
  int rc = SNCERR_OK;
  const char *text = nullptr;
  if (name == nullptr || max_len == 0) {
    rc = SNCERR_FUNC_ARGS;
  } else if (!snc_sec_avail) {
    // Given for any handle or slot, neither of which is looked at in this case.
    text = snc_dummy_adapter_name;
  } else if (hdl != nullptr) {
    if (!SncPValidHdl(hdl))
      rc = SNCERR_BAD_SNC_HDL;
    else if (hdl->role == SNC_ACCEPT && hdl->peer_adapter[0] == '\0')
      rc = hdl->state < SNC_STATE_ESTABLISHED ? SNCERR_TRY_LATER : SNCERR_NOT_AVAIL;
    else if (SNC_ADAPTER *ad = SncPAdapterOf(hdl))
      text = ad->ident;
    else
      rc = SNCERR_TRY_LATER;
  } else if (slot >= SNC_MAX_ADAPTERS || static_cast<int>(slot) >= snc_ads_count ||
             snc_ads[slot] == nullptr) {
    // The unsigned slot is compared with SNC_MAX_ADAPTERS before it is cast to int, so a huge
    // value cannot turn negative and pass the second test. An empty entry in the table gets the
    // same answer.
    rc = SNCERR_NOT_AVAIL;
  } else {
    text = snc_ads[slot]->ident;
  }
  // text is set only on paths where rc is still OK, so no earlier error is overwritten. If the
  // name does not fit, the buffer stays empty.
  if (text != nullptr) rc = CopyText(text, name, max_len);
  SncPApiTrace(Ctx(hdl), kFn, rc, SncArgs(SNC_ARG_TEXT | SNC_ARG_OUT), "name",
               OutText(name, max_len), 0L);
  return rc;
}
