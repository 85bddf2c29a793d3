// Thread keys: lazily created per-thread slots with destructors, and the
// library's list of the keys it created.
#include <atomic>
#include <new>

#include "krn/thr/thrint.h"
#include "krn/thr/thrp.h"

namespace {

struct ThrKeyNode {
  THR_KEY_DESTRUCTOR destructor;  // may be null
  THR_KEY key;
  THR_KEY *var;  // the module's key variable, set back to -1 when the list is emptied
  ThrKeyNode *next;
};

// Newest first; guarded by cs_thrlib.
ThrKeyNode *thr_dest_table = nullptr;

// A key variable is read without a lock by every ThrKeyVarGet while another
// thread may be creating it; atomic access makes that publication sound.
THR_KEY LoadKey(THR_KEY *key) {
  return std::atomic_ref<THR_KEY>(*key).load(std::memory_order_acquire);
}
void StoreKey(THR_KEY *key, THR_KEY v) {
  std::atomic_ref<THR_KEY>(*key).store(v, std::memory_order_release);
}

ThrKeyNode *FindNode(THR_KEY k) {
  for (ThrKeyNode *n = thr_dest_table; n != nullptr; n = n->next)
    if (n->key == k) return n;
  return nullptr;
}

// Makes sure *key holds a key; 0 or 3 are both fine for the caller.
unsigned EnsureKey(THR_KEY *key, THR_KEY *out) {
  THR_KEY k = LoadKey(key);
  if (k == THR_KEY_NONE) {
    unsigned rc = ThrKeyGet(key, nullptr);
    if (rc != THR_ERR_OK && rc != THR_ERR_EXISTS) return rc;
    k = LoadKey(key);
  }
  *out = k;
  return THR_ERR_OK;
}

}  // namespace

unsigned ThrKeyGet(THR_KEY *key, THR_KEY_DESTRUCTOR destructor) {
  // Locked in every state: callers may already be concurrent before
  // ThrProcInit (threads of the Java VM entering at library load).
  ThrILock g(cs_thrlib);
  if (!g.ok) return THR_ERR_OS;
  THR_KEY cur = LoadKey(key);
  if (cur != THR_KEY_NONE) {
    if (FindNode(cur) != nullptr) return THR_ERR_EXISTS;
    StoreKey(key, THR_KEY_NONE);  // stale value
  }
  THR_KEY created = THR_KEY_NONE;
  const unsigned rc = ThrPKeyGet(&created, destructor);
  if (rc == THR_ERR_NO_MEMORY) {
    // The platform made the key but could not note its destructor: the key
    // stays in the variable, unlisted, as when the list's node is missing.
    StoreKey(key, created);
    return THR_ERR_NO_MEMORY;
  }
  if (rc != THR_ERR_OK) {
    StoreKey(key, THR_KEY_NONE);
    return THR_ERR_NO_RESOURCES;
  }
  StoreKey(key, created);
  ThrKeyNode *node = new (std::nothrow) ThrKeyNode{destructor, created, key, thr_dest_table};
  if (node == nullptr) return THR_ERR_NO_MEMORY;
  thr_dest_table = node;
  return THR_ERR_OK;
}

void *ThrKeyVarGet(THR_KEY *key) {
  THR_KEY k;
  if (EnsureKey(key, &k) != THR_ERR_OK) return nullptr;
  return ThrPKeyVarGet(&k);
}

unsigned ThrKeyVarSet(THR_KEY *key, const void *value) {
  THR_KEY k;
  unsigned rc = EnsureKey(key, &k);
  if (rc != THR_ERR_OK) return rc;
  return ThrPKeyVarSet(&k, value);
}

unsigned ThrKeyDel(THR_KEY *key) {
  ThrILock g(cs_thrlib);
  if (!g.ok) return THR_ERR_OS;
  THR_KEY k = LoadKey(key);
  if (k == THR_KEY_NONE) return THR_ERR_INVALID_PARAM;
  unsigned rc = ThrPKeyDel(&k);
  for (ThrKeyNode **pp = &thr_dest_table; *pp != nullptr; pp = &(*pp)->next) {
    if ((*pp)->key == k) {
      ThrKeyNode *dead = *pp;
      *pp = dead->next;
      delete dead;
      break;
    }
  }
  StoreKey(key, THR_KEY_NONE);
  return rc;
}

void ThrCleanupKeyMem(void) { ThrPCleanupKeyMem(); }

void ThrIKeyDelAll(void) {
  ThrILock g(cs_thrlib);
  if (!g.ok) return;
  while (ThrKeyNode *n = thr_dest_table) {
    thr_dest_table = n->next;
    // A key left behind would outlive an unload: the platform would call its
    // destructor, in code no longer mapped, for every thread that ends with
    // a value under it. Values of threads still alive are not reachable
    // from here and stay with them.
    ThrPKeyDel(&n->key);
    // The variable is the module's: set back only while it names this key,
    // so that the module's next use creates the key afresh.
    THR_KEY expected = n->key;
    std::atomic_ref<THR_KEY>(*n->var).compare_exchange_strong(expected, THR_KEY_NONE,
                                                              std::memory_order_acq_rel);
    delete n;
  }
}

size_t ThrIKeyListSize(void) {
  ThrILock g(cs_thrlib);
  size_t n = 0;
  for (ThrKeyNode *p = thr_dest_table; p != nullptr; p = p->next) ++n;
  return n;
}

int ThrIKeyListed(THR_KEY key) {
  ThrILock g(cs_thrlib);
  return FindNode(key) != nullptr;
}

size_t ThrIKeyListSnapshot(THR_KEY *out, size_t n) {
  ThrILock g(cs_thrlib);
  size_t i = 0;
  for (ThrKeyNode *p = thr_dest_table; p != nullptr && i < n; p = p->next) out[i++] = p->key;
  return i;
}
