// The waits of the Windows socket layer: sorted masks, SiSelect over
// WinSock's select (with the pending connects of a write mask watched for
// failure), SiPoll over WSAPoll, SiPeek and SiPeekPendConn.
#include "krn/si/sint.h"

#include <cstring>
#include <memory>
#include <new>

#include "krn/ntport/ntwsock.h"

namespace {

timeval *Timeout(int timeoutMs, timeval *tv) {
  if (timeoutMs < 0) return nullptr;
  tv->tv_sec = timeoutMs / 1000;
  tv->tv_usec = (timeoutMs % 1000) * 1000;
  return tv;
}

bool Empty(const SI_FD_MASK *m) { return m == nullptr || m->fd_count == 0; }

void SortMask(SI_FD_MASK *m) {
  if (m != nullptr) si_sorted::Sort(m->fd_count, m->fd_array);
}

// The argument dump after select reported a bad address; written whatever the
// trace level.
void DumpSelect(int n, SI_FD_MASK *r, SI_FD_MASK *w, void *e, unsigned eCount, timeval *tv) {
  DpTrcErr(tf, cU("select %d\n"), SI_WSAEFAULT);
  DpTrc(tf, cU("maxFDp1:    %d\n"), n);
  DpTrc(tf, cU("pReadSet:   %p\n"), static_cast<void *>(r));
  DpTrc(tf, cU("pWriteSet:  %p\n"), static_cast<void *>(w));
  DpTrc(tf, cU("pExceptSet: %p\n"), e);
  DpTrc(tf, cU("pTimeout:   %p\n"), static_cast<void *>(tv));
  DpTrc(tf, cU("gPendingConnSet.fd_count: %d\n\n"), static_cast<int>(SiWState().pending.fd_count));
  if (r != nullptr) DpTrc(tf, cU("pReadSet->fd_count:       %d\n"), static_cast<int>(r->fd_count));
  if (w != nullptr) DpTrc(tf, cU("pWriteSet->fd_count:      %d\n"), static_cast<int>(w->fd_count));
  if (e != nullptr) DpTrc(tf, cU("pExceptSet->fd_count:     %d\n"), static_cast<int>(eCount));
  DpTrc(tf, cU("\n"));
  if (tv != nullptr) {
    DpTrc(tf, cU("pTimeout->tv_sec:         %d\n"), static_cast<int>(tv->tv_sec));
    DpTrc(tf, cU("pTimeout->tv_usec:        %d\n\n"), static_cast<int>(tv->tv_usec));
  }
}

// select on one socket, repeated while interrupted; the count or SOCKET_ERROR.
int SelectOne(SOCKET h, bool rd, bool wr, bool ex, int timeoutMs, SI_W_MASK<1> *r, SI_W_MASK<1> *w,
              SI_W_MASK<1> *e) {
  for (;;) {
    r->fd_count = w->fd_count = e->fd_count = 0;
    if (rd) r->fd_array[r->fd_count++] = h;
    if (wr) w->fd_array[w->fd_count++] = h;
    if (ex) e->fd_array[e->fd_count++] = h;
    timeval tv;
    int n = select(0, rd ? r->Set() : nullptr, wr ? w->Set() : nullptr, ex ? e->Set() : nullptr,
                   Timeout(timeoutMs, &tv));
    if (n != SOCKET_ERROR || WSAGetLastError() != SI_WSAEINTR) return n;
  }
}

}  // namespace

/* ---------------------------------------------------------------- masks */

void SI_FD_ZERO(SI_FD_MASK *pMask) { pMask->fd_count = 0; }
void SI_FD_SET(const SI_SOCK *pSock, SI_FD_MASK *pMask) {
  SiWMaskSet(pMask, SI_FD_SETSIZE, SiWHandle(pSock));
}
void SI_FD_CLR(const SI_SOCK *pSock, SI_FD_MASK *pMask) { SiWMaskClr(pMask, SiWHandle(pSock)); }
int SI_FD_ISSET(const SI_SOCK *pSock, const SI_FD_MASK *pMask) {
  return SiWMaskHas(pMask, SiWHandle(pSock)) ? 1 : 0;
}

/* ---------------------------------------------------------------- select */

int SiSelect(int nfds, SI_FD_MASK *pRead, SI_FD_MASK *pWrite, SI_FD_MASK *pExcept, int timeoutMs,
             unsigned int *pReady, unsigned int *pError) {
  if (Empty(pRead) && Empty(pWrite) && Empty(pExcept)) {
    // WinSock refuses a select without sockets: a wait is a sleep.
    NtSleepMs(static_cast<unsigned int>(timeoutMs));
    if (pReady != nullptr) *pReady = 0;
    return SI_OK;
  }
  SI_W_STATE &st = SiWState();
  timeval tv;
  timeval *pTv = Timeout(timeoutMs, &tv);
  // The pending connects among the write mask are watched for failure too;
  // without a caller's except mask a small one of our own serves, and one
  // of the write mask's size when the write mask holds more than it: WinSock
  // tells a failed connect only in the except set, so a pending connect left
  // out would end no wait.
  static thread_local SI_W_MASK<64> localExcept;
  static thread_local std::unique_ptr<SI_FD_MASK> wideExcept;
  if (pExcept == nullptr && pWrite != nullptr && pWrite->fd_count > 64 && wideExcept == nullptr)
    wideExcept.reset(new (std::nothrow) SI_FD_MASK);
  fd_set *except = pExcept != nullptr ? SiWSet(pExcept) : nullptr;
  bool watching = false;
  if (pWrite != nullptr) {
    const bool wide = pWrite->fd_count > 64 && wideExcept != nullptr;
    EnterCriticalSection(&st.lock);
    if (st.pending.fd_count != 0) {
      if (pExcept == nullptr) {
        localExcept.fd_count = 0;
        if (wide) wideExcept->fd_count = 0;
        except = wide ? SiWSet(wideExcept.get()) : localExcept.Set();
      }
      for (uint32_t i = 0; i < st.pending.fd_count; i++) {
        SOCKET h = st.pending.fd_array[i];
        if (!SiWMaskHas(pWrite, h)) continue;
        if (pExcept != nullptr)
          SiWMaskSet(pExcept, SI_FD_SETSIZE, h);
        else if (wide)
          SiWMaskSet(wideExcept.get(), SI_FD_SETSIZE, h);
        else
          SiWMaskSet(&localExcept, 64, h);
        watching = true;
      }
    }
    LeaveCriticalSection(&st.lock);
  }
  int n = select(nfds, pRead != nullptr ? SiWSet(pRead) : nullptr,
                 pWrite != nullptr ? SiWSet(pWrite) : nullptr, except, pTv);
  if (n == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (pError != nullptr) *pError = static_cast<unsigned>(err);
    if (err == SI_WSAEFAULT)
      DumpSelect(nfds, pRead, pWrite, except,
                 except != nullptr ? reinterpret_cast<SI_W_MASK<1> *>(except)->fd_count : 0, pTv);
    return SiWMap(SI_W_SELECT, err);
  }
  // select compacts the ready handles in its own order.
  SortMask(pRead);
  SortMask(pWrite);
  SortMask(pExcept);
  if (watching) {
    // A pending connect in the except result has failed: it is reported
    // readable and writable and its error waits in the broken set.
    auto *ex = reinterpret_cast<SI_W_MASK<1> *>(except);
    EnterCriticalSection(&st.lock);
    for (uint32_t i = 0; i < ex->fd_count; i++) {
      SOCKET h = ex->fd_array[i];
      if (!SiWMaskHas(&st.pending, h)) continue;
      if (pRead != nullptr) SiWMaskSet(pRead, SI_FD_SETSIZE, h);
      SiWMaskSet(pWrite, SI_FD_SETSIZE, h);
      SiWMaskClr(&st.pending, h);
      SiWMaskSet(&st.broken, SI_FD_SETSIZE, h);
    }
    LeaveCriticalSection(&st.lock);
  }
  if (pReady != nullptr) *pReady = static_cast<unsigned>(n);
  return SI_OK;
}

/* ---------------------------------------------------------------- poll */

int SiPoll(SI_POLL_FD *pEntries, unsigned int count, int timeoutMs, unsigned int *pReady,
           unsigned int *pError) {
  SI_W_POLLFN poll = SiWPollFn();
  if (poll == nullptr) {
    if (pError != nullptr) *pError = 2051;
    return SI_ENOTIMPL;
  }
  // WinSock's poll refuses an array whose entries are all ignored; for the
  // caller that is a wait on nothing, as with no entries at all.
  if (pEntries == nullptr && count != 0) return SI_EINVAL;
  bool any = false;
  for (unsigned i = 0; i < count && !any; i++) any = pEntries[i].fd >= 0;
  if (!any) {
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (pReady != nullptr) *pReady = 0;
    return SI_OK;
  }
  int n = poll(reinterpret_cast<WSAPOLLFD *>(pEntries), count, timeoutMs);
  if (n >= 0) {
    if (pReady != nullptr) *pReady = static_cast<unsigned>(n);
    return SI_OK;
  }
  int err = WSAGetLastError();
  if (pError != nullptr) *pError = static_cast<unsigned>(err);
  if (err != SI_WSAENOTSOCK) return SiWMap(SI_W_POLL, err);
  // Entries of closed or unset sockets report POLLNVAL; the rest still count.
  unsigned live = 0, ready = 0;
  for (unsigned i = 0; i < count; i++) {
    if (pEntries[i].revents == SI_POLLNVAL && pEntries[i].fd < 0) continue;
    live++;
    if (pEntries[i].revents != 0) ready++;
  }
  if (live == 0) return SI_EINVAL_SOCK;
  WSASetLastError(0);
  if (pError != nullptr) *pError = 0;
  if (pReady != nullptr) *pReady = ready;
  return SI_OK;
}

/* ---------------------------------------------------------------- peeks */

int SiPeek(SI_SOCK *pSock, unsigned char flags, int timeoutMs) {
  if (pSock == nullptr) return SI_EINVAL;
  SI_W_MASK<1> r, w, e;
  int n = SelectOne(SiWHandle(pSock), (flags & SI_PEEK_RD) != 0, (flags & SI_PEEK_WR) != 0, false,
                    timeoutMs, &r, &w, &e);
  if (n == SOCKET_ERROR) {
    int err = WSAGetLastError();
    if (err == SI_WSAEINVAL || err == SI_WSAENOTSOCK) return SiWMap(SI_W_PEEK, err);
    pSock->lastError = err;
    ZOR_UC text[256];
    SI_TRC_ERR(1, cU("%s: SiSelectInt failed for sock %d(%d-%s)\n"), cU("SiPeek"), pSock->socketNo,
               err, SiWErrText(err, text));
    return SI_ESYSCALL;
  }
  return n == 0 ? SI_ETIMEOUT : SI_OK;
}

namespace {
// Reads the failed connect's error into lastError: SO_ERROR may still read 0
// just after the failure became visible, so it is read up to 100 times.
int CollectError(SI_SOCK *pSock, const ZOR_UC *fn) {
  int v = 0;
  SI_OPT_VAL val{};
  val.pValue = &v;
  val.valueLen = sizeof v;
  for (int i = 0; i < 100; i++) {
    int rc;
    do rc = SiGetSockOpt(pSock, SI_SOL_SOCKET, SI_SO_ERROR, &val);
    while (rc == SI_EINTR);
    if (rc != SI_OK) {
      if (rc == SI_ESYSCALL) {
        ZOR_UC text[256];
        SI_TRC_ERR(1, cU("%s: SiGetSockOpt failed for sock %d(%d-%s)\n"), fn, pSock->socketNo,
                   pSock->lastError, SiWErrText(pSock->lastError, text));
      }
      return rc;
    }
    if (v != 0) {
      pSock->lastError = v;
      return SI_OK;
    }
    NtSleepMs(0);
  }
  SI_TRC(2, cU("%s: could not get error code for sock %d\n"), fn, pSock->socketNo);
  pSock->lastError = static_cast<int>(0x80004005u);  // E_FAIL
  return SI_OK;
}

int BrokenCode(const SI_SOCK *pSock) {
  return pSock->lastError == SI_WSAEADDRINUSE ? SI_EPORT_INUSE : SI_ECONN_REFUSE;
}
}  // namespace

int SiPeekPendConn(SI_SOCK *pSock, int timeoutMs) {
  if (pSock == nullptr) return SI_EINVAL;
  static const ZOR_UC *const fn = cU("SiPeekPendConn");
  SI_W_STATE &st = SiWState();
  SOCKET h = SiWHandle(pSock);
  EnterCriticalSection(&st.lock);
  bool pending = SiWMaskHas(&st.pending, h);
  bool broken = !pending && SiWMaskHas(&st.broken, h);
  LeaveCriticalSection(&st.lock);
  ZOR_UC text[256];
  if (pending) {
    SI_W_MASK<1> r, w, e;
    int n = SelectOne(h, false, true, true, timeoutMs, &r, &w, &e);
    if (n == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (err == SI_WSAEINVAL || err == SI_WSAENOTSOCK) return SiWMap(SI_W_PEEKPEND, err);
      pSock->lastError = err;
      SI_TRC_ERR(1, cU("%s: SiSelectInt failed for sock %d(%d-%s)\n"), fn, pSock->socketNo, err,
                 SiWErrText(err, text));
      return SI_ESYSCALL;
    }
    if (n == 0) {
      SI_TRC(3, cU("%s: SiSelectInt timed out for sock %d (%dms)\n"), fn, pSock->socketNo,
             timeoutMs);
      return SI_ETIMEOUT;
    }
    if (e.fd_count != 0) {
      EnterCriticalSection(&st.lock);
      SiWMaskClr(&st.pending, h);
      SiWMaskSet(&st.broken, SI_FD_SETSIZE, h);
      LeaveCriticalSection(&st.lock);
      int rc = CollectError(pSock, fn);
      if (rc != SI_OK) return rc;
      SI_TRC(3, cU("%s: connection of sock %d broke (%d-%s)\n"), fn, pSock->socketNo,
             pSock->lastError, SiWErrText(pSock->lastError, text));
      return BrokenCode(pSock);
    }
    EnterCriticalSection(&st.lock);
    SiWMaskClr(&st.pending, h);
    LeaveCriticalSection(&st.lock);
    SI_TRC(3, cU("%s: connection of sock %d established\n"), fn, pSock->socketNo);
    return SI_OK;
  }
  if (broken) {
    int rc = CollectError(pSock, fn);
    if (rc != SI_OK) return rc;
    SI_TRC(2, cU("%s: connection of sock %d marked as broken (%d-%s)\n"), fn, pSock->socketNo,
           pSock->lastError, SiWErrText(pSock->lastError, text));
    return BrokenCode(pSock);
  }
  SI_TRC(2, cU("%s: sock %d not in connecting status\n"), fn, pSock->socketNo);
  return SI_OK;
}
