// The facade of the select sets, the choice of implementation and the plain
// function interface over the facade.
#include <cstdlib>
#include <new>

#include "krn/si/siselpoll.h"
#include "krn/si/siselsel.h"
#if defined(_WIN32)
#include "krn/si/siselntfc.h"
#include "krn/si/sint.h"
#endif

SISEL_IMPL::~SISEL_IMPL() { delete specImpl; }

// Before an implementation is there the facade answers as a set that cannot
// do anything, rather than following a null pointer.
int SISEL_IMPL::init(unsigned maxSockNo) {
  return specImpl ? specImpl->init(maxSockNo) : SI_EINTERN;
}
int SISEL_IMPL::set(const SI_SOCK *sock, unsigned char mode, const void *data,
                    unsigned char absolute) {
  return specImpl ? specImpl->set(sock, mode, data, absolute) : SI_EINTERN;
}
int SISEL_IMPL::clear(const SI_SOCK *sock, unsigned char mode) {
  return specImpl ? specImpl->clear(sock, mode) : SI_EINTERN;
}
int SISEL_IMPL::clearSet() { return specImpl ? specImpl->clearSet() : SI_EINTERN; }
int SISEL_IMPL::remove(const SI_SOCK *sock, unsigned char reorganize) {
  return specImpl ? specImpl->remove(sock, reorganize) : SI_EINTERN;
}
int SISEL_IMPL::removeAll() { return specImpl ? specImpl->removeAll() : SI_EINTERN; }
int SISEL_IMPL::select(int timeoutMs, unsigned *selected) {
  return specImpl ? specImpl->select(timeoutMs, selected) : SI_EINTERN;
}
int SISEL_IMPL::startLoop() { return specImpl ? specImpl->startLoop() : SI_EINTERN; }
int SISEL_IMPL::next(unsigned char *read, unsigned char *readPri, unsigned char *write,
                     const SI_SOCK **sock, const void **data) {
  return specImpl ? specImpl->next(read, readPri, write, sock, data) : SI_EINTERN;
}
int SISEL_IMPL::getMode(const SI_SOCK *sock, unsigned char *mode) {
  return specImpl ? specImpl->getMode(sock, mode) : SI_EINTERN;
}
int SISEL_IMPL::getStat(const SI_SOCK *sock, unsigned char *stat) {
  return specImpl ? specImpl->getStat(sock, stat) : SI_EINTERN;
}
unsigned SISEL_IMPL::getMaxSockNo() { return specImpl ? specImpl->getMaxSockNo() : 0; }
unsigned char SISEL_IMPL::isMember(const SI_SOCK *sock) {
  return specImpl ? specImpl->isMember(sock) : 0;
}
int SISEL_IMPL::getData(const SI_SOCK *sock, const void **data) {
  return specImpl ? specImpl->getData(sock, data) : SI_EINTERN;
}
int SISEL_IMPL::setData(const SI_SOCK *sock, const void *data) {
  return specImpl ? specImpl->setData(sock, data) : SI_EINTERN;
}
void SISEL_IMPL::dump(FILE *file) {
  if (specImpl) specImpl->dump(file);
}

int SISEL_IMPL::addSpecImpl(const unsigned char *implType) {
  static const ZOR_UC fn[] = cU("SiSelAddSpecImpl");
  SISEL_SPEC *made = nullptr;
#if defined(_WIN32)
  // WinSock's poll is absent from older systems and taken only when asked
  // for; the select set over the member array is the default there.
  const int type = implType != nullptr                                              ? *implType
                   : SiWPollFn() != nullptr && getenv("ZOR_USE_WSAPOLL") != nullptr ? POLL
                                                                                    : SELECT;
  switch (type) {
    case POLL: made = new (std::nothrow) SISEL_POLL(); break;
    case SELECT: made = new (std::nothrow) SISEL_SEL_NT(); break;
    case F_CONN: made = new (std::nothrow) SISEL_SEL_NT_FC(); break;
    default:
#else
  const int type = implType == nullptr ? POLL : *implType;
  switch (type) {
    case POLL:
    case F_CONN: made = new (std::nothrow) SISEL_POLL(); break;
    case SELECT: made = new (std::nothrow) SISEL_SELECT(); break;
    default:
#endif
      SI_TRC(1, cU("%s: invalid implementation type %d\n"), fn, type);
      return SI_EINVAL;
  }
  if (made == nullptr) {
    SI_TRC(1, cU("%s: failed to create specialized class\n"), fn);
    return SI_EMEMORY;
  }
  delete specImpl;
  specImpl = made;
  return SI_OK;
}

SISEL_IMPL *SISEL_IMPL::createSet(unsigned char *implType) {
  SISEL_IMPL *set = new (std::nothrow) SISEL_IMPL();
  if (set == nullptr) return nullptr;
  if (set->addSpecImpl(implType) != SI_OK) {
    delete set;
    return nullptr;
  }
  return set;
}

/* ------------------------------------------------ plain function interface */

int SiSelNewSet(SISEL_IMPL **set, unsigned maxSockNo) {
  *set = nullptr;
  SISEL_IMPL *s = SISEL_IMPL::createSet(nullptr);
  if (s == nullptr) return SI_EMEMORY;
  int rc = s->init(maxSockNo);
  if (rc != SI_OK) {
    delete s;
    return rc;
  }
  *set = s;
  return SI_OK;
}

int SiSelDestroySet(SISEL_IMPL **set) {
  SISEL_IMPL *s = *set;
  *set = nullptr;
  delete s;
  return SI_OK;
}

int SiSelSet(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode, const void *data) {
  return set->set(sock, mode, data, 0);
}
int SiSelSetAbs(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode, const void *data) {
  return set->set(sock, mode, data, 1);
}
int SiSelClear(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode) {
  return set->clear(sock, mode);
}
int SiSelClearSet(SISEL_IMPL *set) { return set->clearSet(); }
int SiSelRemove(SISEL_IMPL *set, const SI_SOCK *sock) { return set->remove(sock, 1); }
int SiSelRemoveAll(SISEL_IMPL *set) { return set->removeAll(); }
int SiSelSelect(SISEL_IMPL *set, int timeoutMs, unsigned *selected) {
  return set->select(timeoutMs, selected);
}
int SiSelStartLoop(SISEL_IMPL *set) { return set->startLoop(); }
int SiSelNext(SISEL_IMPL *set, unsigned char *read, unsigned char *readPri, unsigned char *write,
              const SI_SOCK **sock, const void **data) {
  return set->next(read, readPri, write, sock, data);
}
int SiSelMode(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char *mode) {
  return set->getMode(sock, mode);
}
int SiSelStat(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char *stat) {
  return set->getStat(sock, stat);
}
unsigned getMaxSockNo(SISEL_IMPL *set) { return set->getMaxSockNo(); }
unsigned char isMember(SISEL_IMPL *set, const SI_SOCK *sock) { return set->isMember(sock); }
int getData(SISEL_IMPL *set, const SI_SOCK *sock, const void **data) {
  return set->getData(sock, data);
}
int setData(SISEL_IMPL *set, const SI_SOCK *sock, const void *data) {
  return set->setData(sock, data);
}
void dump(SISEL_IMPL *set, FILE *file) { set->dump(file); }
