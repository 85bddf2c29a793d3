// Message buffers of the buffered layer: allocation under a size limit with
// a process-wide count of the space in use, shared space through
// duplicates, wrapped caller memory, and release by the last holder. Also
// the layer's start-up, exit and its one global parameter.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

NIBUFFER NIPING_BUFFER = {};

namespace {
constexpr const ZOR_UC *kModule = cU("nibuf");

// The two locks never nest, and nothing else is taken while one is held.
// They are plain process-wide mutexes, usable before and after NI's
// start-up, so a buffer released late never meets a deleted lock.
std::mutex g_heapSection;  // the heap total ("NI heap section")
std::mutex g_refSection;   // every reference count ("NI ref section")
uint32_t g_userHeapSize = 0;
std::atomic<uint32_t> g_warnUserHeapSize{0};

int ParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond) {
  return NiIParamInvalid(fn, cond, kModule, __LINE__);
}

void HeapSub(uint32_t n) {
  std::lock_guard<std::mutex> lock(g_heapSection);
  g_userHeapSize -= n < g_userHeapSize ? n : g_userHeapSize;
}

// Drops one holder of an allocated or wrapped buffer; true when it was the
// last one.
bool DropRef(NIBUFFER *p, int *pLeft) {
  std::lock_guard<std::mutex> lock(g_refSection);
  const int old = p->mRefCount;
  if (p->mRefCount > 0) p->mRefCount--;
  *pLeft = p->mRefCount;
  return old <= 1;
}

// The last holder of a wrapped buffer hands it to its free function, which
// releases the caller's memory and the header and nulls the pointer.
void EndWrapped(NIBUFFER **pp) {
  NIBUFFER *p = *pp;
  NI_BUF_FREE_FUNC f = p->mpFreeFunc;
  p->mRefCount = 1;
  f(pp);
}

void EndAllocated(NIBUFFER **pp) {
  NIBUFFER *p = *pp;
  *pp = nullptr;
  if (p->mpFreeFunc != nullptr) {
    // The release function keeps the buffer for reuse or ends it with
    // NiBufFree2; the space stays counted while it lives.
    p->mRefCount = 1;
    p->mDataLen = 0;
    p->mpData = p->mpSpace;
    NIBUFFER *local = p;
    p->mpFreeFunc(&local);
    return;
  }
  HeapSub(p->mSpaceLen);
  free(p);
}
}  // namespace

uint32_t NiBufIHeapSize(void) {
  std::lock_guard<std::mutex> lock(g_heapSection);
  return g_userHeapSize;
}

int NiBufIAlloc(NIBUFFER **ppBuffer, unsigned length, const ZOR_UC *name, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiBufIAlloc");
  if (length > NIBUF_MAXALLOC) {
    NI_TRC_ERR(ppTrc, cU("%s: called with len %d > NIBUF_MAXALLOC (%d)\n"), fn,
               static_cast<int>(length), static_cast<int>(NIBUF_MAXALLOC));
    return NI_ERR_SET(NIETOO_BIG, cU("%s: required size too big (%d>%d)"), fn,
                      static_cast<int>(length), static_cast<int>(NIBUF_MAXALLOC));
  }
  {
    std::lock_guard<std::mutex> lock(g_heapSection);
    const uint32_t limit = g_warnUserHeapSize.load(std::memory_order_relaxed);
    if (limit != 0 && g_userHeapSize > limit)
      NI_TRC(ppTrc, 2, cU("%s: Heap-space %u exhausted by %u bytes\n"), fn, limit,
             g_userHeapSize - limit);
    g_userHeapSize += length;
  }
  const size_t size = sizeof(NIBUFFER) + length;
  auto *p = static_cast<NIBUFFER *>(malloc(size));
  if (p == nullptr) {
    HeapSub(length);
    NI_TRC_SYS(ppTrc, cU("%s: malloc failed for %d bytes\n"), fn, static_cast<int>(size));
    return NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(size));
  }
  NI_TRC(ppTrc, 3, cU("%s: malloc %s, to %d bytes\n"), fn, name ? name : cU("(unspecified)"),
         static_cast<int>(length));
  memset(p, 0, sizeof *p);
  p->mType = NIBUF_ALLOCATED;
  p->mRefCount = 1;
  p->mpSpace = p->mpData = reinterpret_cast<ZOR_RAW *>(p + 1);
  p->mSpaceLen = length;
  *ppBuffer = p;
  return 0;
}

int NiBufIAllocDefault(NIBUFFER **ppBuffer, unsigned length, const ZOR_UC *name) {
  return NiBufIAlloc(ppBuffer, length, name, &tf);
}

int NiBufAlloc(NIBUFFER **ppBuffer, int length, const ZOR_UC *name) {
  return NiBufAlloc2(ppBuffer, length, name, nullptr);
}

int NiBufAlloc2(NIBUFFER **ppBuffer, int length, const ZOR_UC *name, NI_BUF_FREE_FUNC pFreeFunc) {
  static const ZOR_UC *fn = cU("NiBufAlloc2");
  if (ppBuffer == nullptr) return ParamInvalid(fn, cU("ppBuffer == NULL"));
  if (length < 0) return ParamInvalid(fn, cU("length < 0"));
  int rc = NiBufIAlloc(ppBuffer, static_cast<unsigned>(length), name, &tf);
  if (rc == 0) (*ppBuffer)->mpFreeFunc = pFreeFunc;
  return rc;
}

void NiBufFree(NIBUFFER **ppBuffer) {
  static const ZOR_UC *fn = cU("NiBufFree");
  if (ppBuffer == nullptr) {
    ParamInvalid(fn, cU("ppBuffer == NULL"));
    return;
  }
  NIBUFFER *p = *ppBuffer;
  if (p == nullptr || p == &NIPING_BUFFER) {
    *ppBuffer = nullptr;
    return;
  }
  int left = 0;
  switch (p->mType) {
    case NIBUF_DUPLICATE: {
      NIBUFFER *source = p->mpSource;
      NiBufFree(&source);
      free(p);
      *ppBuffer = nullptr;
      return;
    }
    case NIBUF_WRAPPED:
      if (DropRef(p, &left)) {
        EndWrapped(ppBuffer);
        return;
      }
      break;
    case NIBUF_ALLOCATED:
      if (DropRef(p, &left)) {
        EndAllocated(ppBuffer);
        return;
      }
      break;
    default:
      free(p);
      *ppBuffer = nullptr;
      return;
  }
  NI_TRC(nullptr, 2, cU("%s: ref %d for buf %p\n"), fn, left, static_cast<void *>(p));
  *ppBuffer = nullptr;
}

void NiBufFree2(NIBUFFER **ppBuffer) {
  static const ZOR_UC *fn = cU("NiBufFree2");
  if (ppBuffer == nullptr) {
    ParamInvalid(fn, cU("ppBuffer == NULL"));
    return;
  }
  if (*ppBuffer == nullptr) {
    ParamInvalid(fn, cU("*ppBuffer == NULL"));
    return;
  }
  if ((*ppBuffer)->mType == NIBUF_ALLOCATED) (*ppBuffer)->mpFreeFunc = nullptr;
  NiBufFree(ppBuffer);
}

int NiBufDup(NIBUFFER **ppBufferTo, NIBUFFER *pBufferFrom) {
  static const ZOR_UC *fn = cU("NiBufDup");
  if (ppBufferTo == nullptr) return ParamInvalid(fn, cU("ppBufferTo == NULL"));
  while (pBufferFrom != nullptr && pBufferFrom->mType == NIBUF_DUPLICATE)
    pBufferFrom = pBufferFrom->mpSource;
  if (pBufferFrom == nullptr) return ParamInvalid(fn, cU("pBufferFrom == NULL"));
  if (pBufferFrom->mType != NIBUF_ALLOCATED && pBufferFrom->mType != NIBUF_WRAPPED) {
    NI_TRC_ERR(nullptr, cU("%s: invalid type %d\n"), fn, static_cast<int>(pBufferFrom->mType));
    return NI_ERR_SET(NIEINTERN, cU("%s: invalid type %d"), fn,
                      static_cast<int>(pBufferFrom->mType));
  }
  NIBUFFER *dup = nullptr;
  int rc = NiBufIAlloc(&dup, 0, cU("NiBufadm"), &tf);
  if (rc != 0) return rc;
  int before;
  {
    std::lock_guard<std::mutex> lock(g_refSection);
    before = pBufferFrom->mRefCount;
    // The count holds every holder: one more would wrap it to 0, and the
    // next release would free the space under all the others.
    if (before < UINT16_MAX) pBufferFrom->mRefCount++;
  }
  if (before >= UINT16_MAX) {
    NiBufFree(&dup);
    NI_TRC_ERR(nullptr, cU("%s: too many holders of buf %p (ref %d)\n"), fn,
               static_cast<void *>(pBufferFrom), before);
    return NI_ERR_SET(NIEINTERN, cU("%s: too many holders of buf %p (ref %d)"), fn,
                      static_cast<void *>(pBufferFrom), before);
  }
  NI_TRC(nullptr, 2, cU("%s: ref %d for buf %p\n"), fn, before, static_cast<void *>(pBufferFrom));
  // The header of the duplicate counts nothing of the heap.
  *dup = *pBufferFrom;
  dup->mType = NIBUF_DUPLICATE;
  dup->mpSource = pBufferFrom;
  dup->mpNext = dup->mpPrev = nullptr;
  *ppBufferTo = dup;
  return 0;
}

int NiBufWrap(NIBUFFER **ppBuffer, ZOR_RAW *pData, int length, int spaceLen,
              NI_BUF_FREE_FUNC pFreeFunc, void *pUserPtr) {
  static const ZOR_UC *fn = cU("NiBufWrap");
  if (ppBuffer == nullptr) return ParamInvalid(fn, cU("ppBuffer == NULL"));
  if (pData == nullptr) return ParamInvalid(fn, cU("pData == NULL"));
  if (pFreeFunc == nullptr) return ParamInvalid(fn, cU("pFreeFunc == NULL"));
  if (length < 0) return ParamInvalid(fn, cU("length < 0"));
  if (spaceLen < 0) return ParamInvalid(fn, cU("spaceLen < 0"));
  if (length > spaceLen) {
    ParamInvalid(fn, cU("length > spaceLen"));
    return NIETOO_BIG;
  }
  NIBUFFER *p = nullptr;
  int rc = NiBufIAlloc(&p, 0, cU("NiBufadm"), &tf);
  if (rc != 0) return rc;
  p->mpSpace = p->mpData = pData;
  p->mDataLen = static_cast<uint32_t>(length);
  p->mSpaceLen = static_cast<uint32_t>(spaceLen);
  p->mType = NIBUF_WRAPPED;
  p->mpFreeFunc = pFreeFunc;
  p->mpUserPtr = pUserPtr;
  *ppBuffer = p;
  return 0;
}

ZOR_RAW *NiBufUnWrap(NIBUFFER **ppBuffer) {
  static const ZOR_UC *fn = cU("NiBufUnWrap");
  if (ppBuffer == nullptr) {
    ParamInvalid(fn, cU("ppBuffer == NULL"));
    return nullptr;
  }
  if (*ppBuffer == nullptr) {
    ParamInvalid(fn, cU("*ppBuffer == NULL"));
    return nullptr;
  }
  NIBUFFER *p = *ppBuffer;
  if (p->mType != NIBUF_WRAPPED) return nullptr;
  int holders;
  {
    std::lock_guard<std::mutex> lock(g_refSection);
    holders = p->mRefCount;
  }
  // Duplicates point at this header and read the caller's memory: both stay
  // until the last holder is released, whose free function then unwraps a
  // buffer nobody else shares.
  if (holders > 1) {
    ParamInvalid(fn, cU("(*ppBuffer)->mRefCount > 1"));
    return nullptr;
  }
  ZOR_RAW *space = p->mpSpace;
  free(p);
  *ppBuffer = nullptr;
  return space;
}

void *NiBufGetPtr(NIBUFFER *pBuffer) {
  if (pBuffer == nullptr) {
    ParamInvalid(cU("NiBufGetPtr"), cU("pBuffer == NULL"));
    return nullptr;
  }
  return pBuffer->mpUserPtr;
}

/* ------------------------------------------------- start-up and parameter */

namespace {
std::atomic<NI_EXT_EXIT_FUNC> g_extExit{nullptr};
std::atomic<NI_EXT_OPCODE_FUNC> g_extOpcode{nullptr};
}  // namespace

int NiBufIInit(void) { return 0; }

int NiBufIExit(void) {
  NI_EXT_EXIT_FUNC f = g_extExit.load();
  if (f != nullptr) f();
  return 0;
}

int NiBufISetExtFunc2(NI_EXT_EXIT_FUNC exitFunc, NI_EXT_OPCODE_FUNC procFunc, DPTRC_HDL_VAR *ppTrc,
                      unsigned char traceRefusal) {
  static const ZOR_UC *fn = cU("NiBufISetExtFunc");
  static std::mutex setOnce;
  std::lock_guard<std::mutex> lock(setOnce);
  if (g_extExit.load() == nullptr && g_extOpcode.load() == nullptr) {
    g_extExit = exitFunc;
    g_extOpcode = procFunc;
    return 0;
  }
  if (traceRefusal)
    NI_TRC(ppTrc, 3, cU("%s: external functions already set (%p;%p)\n"), fn,
           reinterpret_cast<void *>(g_extExit.load()),
           reinterpret_cast<void *>(g_extOpcode.load()));
  return NI_ERR_SET(NIECALL, cU("%s: external functions already set"), fn);
}

int NiBufISetExtFunc(NI_EXT_EXIT_FUNC exitFunc, NI_EXT_OPCODE_FUNC procFunc, DPTRC_HDL_VAR *ppTrc) {
  int rc = NiBufISetExtFunc2(exitFunc, procFunc, ppTrc, 0);
  if (rc != 0)
    NI_TRC_ERR(ppTrc, cU("%s: external functions already set (%p;%p)\n"), cU("NiBufISetExtFunc"),
               reinterpret_cast<void *>(g_extExit.load()),
               reinterpret_cast<void *>(g_extOpcode.load()));
  return rc;
}

NI_EXT_OPCODE_FUNC NiBufIExtOpcodeFunc(void) { return g_extOpcode.load(); }

int NiBufISetParam(const NI_PARAM_DATA *pParamData, unsigned char *pHandled) {
  static const ZOR_UC *fn = cU("NiSetParamEx");  // reported as the public call
  *pHandled = 0;
  if (pParamData->param != NIP_WARN_HEAP_SIZE) return 0;
  *pHandled = 1;
  NI_CHECK_PARAM(fn, pParamData->datatype != NI_DT_UINT);
  g_warnUserHeapSize = pParamData->value.uint_val;
  NI_TRC(nullptr, 2, cU("%s: set max heap to %d\n"), fn,
         static_cast<int>(pParamData->value.uint_val));
  return 0;
}

int NiBufIGetParam(NI_PARAM_DATA *pParam, unsigned char *pHandled) {
  *pHandled = 0;
  if (pParam->param != NIP_WARN_HEAP_SIZE) return 0;
  *pHandled = 1;
  pParam->datatype = NI_DT_UINT;
  pParam->value.uint_val = g_warnUserHeapSize;
  return 0;
}
