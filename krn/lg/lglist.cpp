// What a message server knows, as lists: its application servers (from the
// client list) and its logon groups (from the group records), with or
// without SNC names; the SNC name and the name of a server by address, and
// the report of one group's resolution.
#include <cinttypes>
#include <cstdarg>
#include <new>
#include <type_traits>

#include "krn/lg/lgint.h"
#include "krn/ni/ni.h"

namespace {

// Records LGEINVAL with the argument's text and returns it, so that a check is one return
// statement. The callers hand in their own `__LINE__`: the recorded place is the check, not this
// helper.
int Invalid(const ZOR_UC *arg, const ZOR_UC *fn, int line) {
  LgIErr(LGEINVAL, arg, fn, line);
  return LGEINVAL;
}

// A blank-padded field up to its first blank, at most n characters.
void Word(ZOR_UC *dst, int size, const ZOR_UC *src, int width, int n) {
  // The scan ends at a blank, a zero, the field's width or n, whichever comes first, so a field
  // filled to its last character needs no terminator. "srv1" followed by blanks gives i = 4. The
  // callers below pass n one less than size, which leaves room for the terminator.
  int i = 0;
  while (i < width && i < n && src[i] != ' ' && src[i] != 0) ++i;
  LgICpyN(dst, size, src, i);
}

}  // namespace

/* ------------------------------------------------------------- servers */

void LgIFillAsList(LG_ASLIST *entry, const MSXXLIST *cl, int *j2ee) {
  memset(entry, 0, sizeof *entry);
  Word(entry->asname, 41, cl->client, 40, 40);
  // The host field is 64 wide but hname takes 32 characters: a name of 40 is cut to its first 32.
  Word(entry->hname, 33, cl->host, 64, 32);
  NiAddrToStr2(&cl->hostaddr, entry->hadrstr, LG_ADDR_LEN, 1);
  Word(entry->sname, 21, cl->service, 20, 20);
  uint16_t netport;
  // Copied as bytes, so servno may lie at any alignment; NiHostServno turns the value before it
  // becomes text.
  memcpy(&netport, cl->servno, 2);
  NiServToStr(static_cast<uint16_t>(NiHostServno(netport)), entry->snrstr, LG_PORT_LEN);
  ZOR_UC types[64];
  LgICpy(entry->zorserv, 41, MsGetMsgTypes(cl->msgtypes, types));
  // Any bit set in the four bytes means that the server has named services.
  if (cl->sys_service[0] | cl->sys_service[1] | cl->sys_service[2] | cl->sys_service[3]) {
    const int used = static_cast<int>(strlenUc(entry->zorserv));
    // The service names go behind the message types in the same field: with 12 characters used,
    // they start at place 12 and have 29 places left, the terminator included. With 40 used there
    // is nothing to add to.
    if (used < 40) MsServiceText2(cl->sys_service, 4, entry->zorserv + used, 41 - used);
    entry->zorserv[40] = 0;
    // A server that names its services needs no question about a J2EE
    // engine, and the message server answers for the rest of the list too.
    if (j2ee != nullptr) *j2ee = 0;
  }
  LG_TRC(3, cU("[%s] [%s] [%s] [%s] [%s] [%s]\n"), entry->asname, entry->hname, entry->hadrstr,
         entry->sname, entry->snrstr, entry->zorserv);
}

// The return value is no error code but the flag for the rest of the list: 1 to go on asking, 0 to
// stop. Servers stores it in j2ee, so one answer of an unexpected kind ends the questions for the
// servers that follow.
int LgIGetJ2eeInfo(LG_ASLIST *entry) {
  const ZOR_UC *fn = cU("LgIGetJ2eeInfo");
  ZOR_UC host[64];
  NI_NODEADDR addr;
  uint16_t port = 0;
  // An earlier exchange may have given up the connection; the question needs one.
  LgIAttachAgain();
  // host, addr and port only receive the answer; the return code alone decides.
  const int rc = MsGetLogon(entry->asname, 20, nullptr, host, 64, &addr, &port, nullptr, 0, 1,
                            LgIWaitMs(LG_MS_OP_WAITS));
  if (rc == 0) {
    const int used = static_cast<int>(strlenUc(entry->zorserv));
    LgICpy(entry->zorserv + used, 41 - used, cU("J2EE "));
    LG_TRC(2, cU("%s: J2EE Engine found on %s\n"), fn, entry->asname);
    return 1;
  }
  // A proper answer as well: the message server knows the question and this one server has no
  // engine, so the next server is still asked.
  if (rc == MSOP_NOTSET) {
    LG_TRC(3, cU("%s: no J2EE Engine on %s found\n"), fn, entry->asname);
    return 1;
  }
  LG_TRC(2, cU("%s: function not supported by msg server, switch off query for J2EE Engine\n"), fn);
  return 0;
}

namespace {

// Builds the server list in a ring array, which the ring keeps: the caller does not free it, and
// later lists may reuse it. servers and count are written only at the end, so an error leaves them
// as ApplSrvInfo set them.
template <class T>
int Servers(T **servers, int *count, int with_snc, const ZOR_UC *fn) {
  MSXXLIST *list = nullptr;
  int n = 0;
  int rc = LgIClientList(&list, &n, fn);
  if (rc != 0) return rc;
  // No servers is a success. The count stays 0 and the list pointer is not written, so callers
  // must go by the count.
  if (n <= 0) {
    LG_TRC(2, cU("%s: no entries in applserv list\n"), fn);
    return 0;
  }
  // The ring is chosen by with_snc and the element size by T; the two must agree, as they do in
  // the callers: 0 with LG_ASLIST, 1 with LG_ASLIST_SNC.
  LgRing *ring = with_snc ? &lg_aslist_snc_array : &lg_aslist_array;
  auto *out = static_cast<T *>(LgIRingTake(ring, n, sizeof(T), fn));
  if (out == nullptr) return LGENOMEM;
  // A working copy: switching the question off for this list leaves lg_getj2ee itself unchanged.
  int j2ee = lg_getj2ee.load();
  for (int i = 0; i < n; ++i) {
    // For LG_ASLIST_SNC this addresses its member as, which therefore has to stay the first one.
    LG_ASLIST *as = reinterpret_cast<LG_ASLIST *>(&out[i]);
    LgIFillAsList(as, &list[i], &j2ee);
    if (j2ee) j2ee = LgIGetJ2eeInfo(as);
  }
  if constexpr (std::is_same_v<T, LG_ASLIST_SNC>) {
    // One question to the message server for each server, so the SNC listing takes longer the more
    // servers there are.
    for (int i = 0; i < n; ++i) {
      const ZOR_UC *snc = nullptr;
      // A name that cannot be had, whatever the reason (none set, no
      // answer, a lost connection), leaves the field empty: the listing is
      // of servers, their SNC names are an extra.
      const int src = LgISncAdrX(nullptr, nullptr, nullptr, nullptr, nullptr, out[i].as.asname,
                                 nullptr, nullptr, &snc);
      if (src == 0 && snc != nullptr) LgICpy(out[i].snc, LG_SNC_LEN, snc);
    }
  }
  *servers = out;
  *count = n;
  return 0;
}

// Either list is left out by passing null for it; its count may be null only then. groups is
// untyped because with_snc decides what it points to: an LG_CLLIST_SNC pointer if set, else an
// LG_CLLIST pointer.
template <class T>
int ApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv, T **servers, int *server_count,
                void *groups, int *group_count, int with_snc, const ZOR_UC *fn) {
  // Set before the checks, so that a refused call leaves no old count behind either.
  if (server_count != nullptr) *server_count = 0;
  if (group_count != nullptr) *group_count = 0;
  if (servers != nullptr && server_count == nullptr)
    return Invalid(cU("&ascount = NULL"), fn, __LINE__);
  if (groups != nullptr && group_count == nullptr)
    return Invalid(cU("&clcount = NULL"), fn, __LINE__);
  int rc = LgIAttach(mshost, msserv);
  if (rc != 0) return rc;
  if (servers != nullptr) rc = Servers(servers, server_count, with_snc, fn);
  // The groups are read only after the servers succeeded. If they then fail, the server list is
  // already handed out although the call returns an error: the return code decides, not the
  // counts.
  if (rc == 0 && groups != nullptr) {
    rc = with_snc ? LgIClListSnc(static_cast<LG_CLLIST_SNC **>(groups), group_count, nullptr)
                  : LgIClList(static_cast<LG_CLLIST **>(groups), group_count, nullptr);
  }
  // Reached after a failed list too; only a failed attach returns without it, having nothing to
  // detach.
  LgIDetach(mshost, 0);
  return rc;
}

}  // namespace

// For callers that already hold the lock: it takes none itself. LgApplSrvInfo is the same call
// under the lock.
int LgIApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST **servers,
                   int *server_count, LG_CLLIST **groups, int *group_count) {
  return ApplSrvInfo(mshost, msserv, servers, server_count, groups, group_count, 0,
                     cU("LgIApplSrvInfo"));
}

// The arrays handed out live in the rings and outlast the lock only until later lists reuse them.
int LgApplSrvInfo(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST **servers,
                  int *server_count, LG_CLLIST **groups, int *group_count) {
  return LgILocked(cU("LgApplSrvInfo"), [&] {
    return LgIApplSrvInfo(mshost, msserv, servers, server_count, groups, group_count);
  });
}

// Calls the template directly with with_snc = 1, because the group pointer passes through void and
// must really be of the SNC type.
int LgApplSrvInfoWithSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_ASLIST_SNC **servers,
                         int *server_count, LG_CLLIST_SNC **groups, int *group_count) {
  return LgILocked(cU("LgApplSrvInfoWithSnc"), [&] {
    return ApplSrvInfo(mshost, msserv, servers, server_count, groups, group_count, 1,
                       cU("LgApplSrvInfoWithSnc"));
  });
}

int LgApplSrvInfoWithSncCopy(const ZOR_UC *mshost, const ZOR_UC *msserv,
                             std::vector<LG_ASLIST_SNC> *servers,
                             std::vector<LG_CLLIST_SNC> *groups) {
  // The name without "Copy": errors and traces of both forms appear under one name.
  const ZOR_UC *fn = cU("LgApplSrvInfoWithSnc");
  return LgILocked(fn, [&] {
    // An empty list leaves its pointer null and its count 0. Null plus 0 is a valid range in C++,
    // so assign then simply empties the vector.
    LG_ASLIST_SNC *s = nullptr;
    LG_CLLIST_SNC *g = nullptr;
    int ns = 0, ng = 0;
    const int rc = ApplSrvInfo(mshost, msserv, &s, &ns, &g, &ng, 1, fn);
    if (rc != 0) return rc;
    // The ring arrays may be reused by the next list once the lock is
    // gone: the caller gets copies.
    try {
      // The vectors are touched only after both lists were read. If the second assign finds no
      // memory, servers already holds the new list.
      servers->assign(s, s + ns);
      groups->assign(g, g + ng);
    } catch (const std::bad_alloc &) {
      LgIErrtxtSet(cU("copy of %d servers and %d groups"), ns, ng);
      LgIErr(LGENOMEM, nullptr, fn, __LINE__);
      return LGENOMEM;
    }
    return 0;
  });
}

/* -------------------------------------------------------------- groups */

namespace {

// Reads one group or, with group null, all of them, and parses the records into a ring array of T.
// No such group, or no groups at all, is a success with count 0 and the list pointer not written.
template <class T>
int ClList(T **list, int *count, const ZOR_UC *group, LgRing *ring, const ZOR_UC *fn) {
  *count = 0;
  ZOR_UC single[LG_ENTRY_LEN];
  // recs starts on the stack buffer. Reading all groups replaces it with a heap array, and the
  // comparison with single further down tells which of the two it is.
  ZOR_UC *recs = single;
  // A read by name does not set n, so the 1 given here is its count.
  int n = 1, vl = 40;
  int rc = LgIReadGroupTexts(group, single, &recs, &n, &vl);
  if (rc == 1) return 0;
  // A group list that cannot be read is -1 whatever failed beneath, and
  // records and traces nothing of its own: a caller's LgErrSet gives the
  // bare text, or keeps what the exchange recorded at another location.
  if (rc != 0) return LGEINTERN;
  if (group == nullptr) {
    if (n == 0) {
      // recs may be null here, when the read-all found no text; free accepts that.
      free(recs);
      LG_TRC(2, cU("%s: no entries in class list\n"), fn);
      return 0;
    }
  }
  // Room for all n records, although texts that are no groups are dropped below and fewer places
  // may be used.
  auto *out = static_cast<T *>(LgIRingTake(ring, n, sizeof(T), fn));
  int kept = 0;
  rc = out == nullptr ? LGENOMEM : 0;
  for (int i = 0; rc == 0 && i < n; ++i) {
    // Each record is parsed into the next free place, and kept moves only for a real group, so the
    // place of an ignored record is overwritten by the next one. Five records with two ignored
    // give kept = 3. A negative result ends the loop and the whole list.
    const int p = LgIParseGroup(recs + static_cast<size_t>(i) * LG_ENTRY_LEN, vl, nullptr,
                                reinterpret_cast<LG_CLLIST *>(&out[kept]));
    if (p < 0) rc = p;
    if (p == 1) ++kept;
  }
  // Before the error return, so that the heap array is released on both ways out.
  if (recs != single) free(recs);
  if (rc != 0) return rc;
  *list = out;
  *count = kept;
  return 0;
}

}  // namespace

// Neither locks nor attaches; the caller has done both.
int LgIClList(LG_CLLIST **list, int *count, const ZOR_UC *group) {
  return ClList(list, count, group, &lg_cllist_array, cU("LgIClList"));
}

// The SNC names are looked up by the address each group currently resolves to, with one question
// per group.
int LgIClListSnc(LG_CLLIST_SNC **list, int *count, const ZOR_UC *group) {
  const ZOR_UC *fn = cU("LgIClListSnc");
  const int rc = ClList(list, count, group, &lg_cllist_snc_array, fn);
  if (rc != 0) return rc;
  for (int i = 0; i < *count; ++i) {
    LG_CLLIST_SNC *g = &(*list)[i];
    LG_TRC(3, cU("%s: get sncname for group %s (%s / %s)\n"), fn, g->cl.cname, g->cl.hadrstr,
           g->cl.snrstr);
    const ZOR_UC *snc = nullptr;
    // Host and service are given, group is not: LgISncAdrX would otherwise read the group again
    // and take another array from the group ring. A failed lookup is dropped and the list still
    // returns 0.
    const int src = LgISncAdrX(nullptr, nullptr, nullptr, g->cl.hadrstr, g->cl.snrstr, nullptr,
                               nullptr, nullptr, &snc);
    if (src == 0 && snc != nullptr) LgICpy(g->snc, LG_SNC_LEN, snc);
  }
  return 0;
}

namespace {
// The group lists and LgAdrPortToName are meant for callers that hold
// lg_mtx or run beside no locked request; they take the lock all the same
// when the caller does not hold it: beside a request of another thread
// they would put their questions on the one message-server connection in
// the middle of that request's exchange, and turn the rings beneath it.
template <class T, class F>
int UnlockedList(const ZOR_UC *fn, const ZOR_UC *mshost, const ZOR_UC *msserv, T **list, int *count,
                 F &&read) {
  // Checked here because the readers set the count to 0 before doing anything else.
  if (list == nullptr) return Invalid(cU("cllist = NULL"), fn, __LINE__);
  if (count == nullptr) return Invalid(cU("clcount = NULL"), fn, __LINE__);
  return LgIUnlessHeld(fn, [&] {
    const int rc = LgIAttach(mshost, msserv);
    return rc != 0 ? rc : read();
  });
}
}  // namespace

// The null group in the callback asks for all groups.
int LgClList(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_CLLIST **list, int *count) {
  return UnlockedList(cU("LgClList"), mshost, msserv, list, count,
                      [&] { return LgIClList(list, count, nullptr); });
}
// Reports a failed read as LGEMSLAYER, where LgClList and LgClListSnc give LGEINTERN.
int LgClListLb(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_LIST_ENTRY **list, int *count) {
  return UnlockedList(cU("LgClListLb"), mshost, msserv, list, count,
                      [&] { return LgIClListLb(list, count, nullptr); });
}
int LgClListSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, LG_CLLIST_SNC **list, int *count) {
  return UnlockedList(cU("LgClListSnc"), mshost, msserv, list, count,
                      [&] { return LgIClListSnc(list, count, nullptr); });
}

/* ------------------------------------------------------------ SNC names */

namespace {
// Returns the network layer's own code, not one of this library. The callers translate it:
// LgIGetSncname keeps it and returns LGENILAYER, the others return LGEINVAL with the address pair
// as error text.
int Resolve(const ZOR_UC *addr, const ZOR_UC *port, NI_NODEADDR *a, uint16_t *p, const ZOR_UC *fn) {
  int rc = NiHostToAddr(addr, a);
  if (rc != 0) {
    LG_TRC_ERR(cU("%s: NiHostToAddr(%s) failed, (rc=%s)"), fn, addr, NiErrStr(rc));
    return rc;
  }
  rc = NiServToNo(port, p);
  if (rc != 0) {
    LG_TRC_ERR(cU("%s: NiServToNo(%s) failed, (rc=%s)"), fn, port, NiErrStr(rc));
    return rc;
  }
  return 0;
}
}  // namespace

// name needs LG_SNC_LEN + 1 places. It is emptied first, so a failed question leaves an empty
// string. The result is 0, LGENILAYER or the message server's code as it came.
int LgIGetSncname(ZOR_UC *name, const ZOR_UC *addr, const ZOR_UC *port) {
  const ZOR_UC *fn = cU("LgIGetSncname");
  name[0] = 0;
  // A hook that is set replaces the question entirely, address resolution included, and its return
  // code is passed on.
  if (LG_MSGETSNC_FN hook = lg_msgetsnc.load()) return hook(addr, port, name, LG_SNC_LEN + 1);
  NI_NODEADDR a;
  uint16_t p = 0;
  const int nrc = Resolve(addr, port, &a, &p, fn);
  if (nrc != 0) {
    LgISetNiRc(nrc);
    return LGENILAYER;
  }
  const ZOR_UC *snc = nullptr;
  LgIAttachAgain();
  const int rc = MsGetSecurityKeyByIpAdr(&a, p, &snc, 1, LgIWaitMs(LG_MS_OP_WAITS));
  // An answer of 0 without a name leaves name empty: success alone does not mean that there is
  // one.
  if (rc == 0 && snc != nullptr) LgICpy(name, LG_SNC_LEN + 1, snc);
  return rc;
}

// Finds an SNC name by group, by address or by server name. A group is first turned into its
// address, which replaces any host and service passed in; a server name is asked last and its
// answer counts. The pointer put into sncname is the one the message-server layer gave, not a
// copy.
int LgISncAdrX(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, const ZOR_UC *host,
               const ZOR_UC *service, const ZOR_UC *server, ZOR_UC *host_out, ZOR_UC *service_out,
               const ZOR_UC **sncname) {
  const ZOR_UC *fn = cU("LgISncAdrX");
  int rc = LgIAttach(mshost, msserv);
  if (rc != 0) {
    LG_TRC_ERR(cU("%s: LgIAttach(rc=%d)"), fn, rc);
    return LGEMSLAYER;
  }
  // Declared outside the group branch because host and service may point to them until the end of
  // the function.
  ZOR_UC gaddr[LG_ADDR_LEN], gport[LG_PORT_LEN];
  if (group != nullptr) {
    LG_CLLIST *list = nullptr;
    int n = 0;
    rc = LgIClList(&list, &n, group);
    if (rc != 0) {
      LgIDetach(mshost, 0);
      return rc;
    }
    int found = -1;
    // A key is sent with its first 20 characters only. A group name of 25 characters thus finds
    // the record of its first 20, and this comparison of the full names refuses it.
    for (int i = 0; i < n && found < 0; ++i)
      if (strcmpUc(list[i].cname, group) == 0) found = i;
    if (found < 0) {
      LgIErr(LGEGRPNOTFOUND, group, fn, __LINE__);
      LgIDetach(mshost, 0);
      return LGEGRPNOTFOUND;
    }
    // Taken out of the ring entry, and given to the caller before the SNC question is asked: the
    // address is there even if the group has no SNC name.
    LgICpy(gaddr, LG_ADDR_LEN, list[found].hadrstr);
    LgICpy(gport, LG_PORT_LEN, list[found].snrstr);
    if (host_out != nullptr) LgICpy(host_out, LG_ADDR_LEN, gaddr);
    if (service_out != nullptr) LgICpy(service_out, LG_PORT_LEN, gport);
    LG_TRC(3, cU("group <%s> == <%s> <%s>\n"), group, gaddr, gport);
    // The address is used only if the caller takes both parts of it. Otherwise host and service
    // become null and, without a server name, the call ends as LGEINVAL below.
    host = host_out != nullptr && service_out != nullptr ? gaddr : nullptr;
    service = host != nullptr ? gport : nullptr;
  }
  const ZOR_UC *snc = nullptr;
  // Stays -1 as long as no question was asked.
  int msrc = -1;
  uint16_t p = 0;
  if (host != nullptr && service != nullptr) {
    NI_NODEADDR a;
    if (Resolve(host, service, &a, &p, fn) != 0) {
      LgIErrtxtSet(cU("%s / %s"), host, service);
      LgIErr(LGEINVAL, nullptr, fn, __LINE__);
      LgIDetach(mshost, 0);
      return LGEINVAL;
    }
    msrc = MsGetSecurityKeyByIpAdr(&a, p, &snc, 1, LgIWaitMs(LG_MS_OP_WAITS));
  }
  if (server != nullptr) msrc = MsGetSecurityKeyByName(server, &snc, 1, LgIWaitMs(LG_MS_OP_WAITS));
  if (msrc == -1 && host == nullptr && server == nullptr) {
    LgIDetach(mshost, 0);
    return Invalid(cU("applsrv = NULL"), fn, __LINE__);
  }
  // The error text names what was asked for: the group, else the server, else the address pair.
  if (msrc != 0) {
    if (group != nullptr)
      LgIErrtxtSet(cU("%s"), group);
    else if (server != nullptr)
      LgIErrtxtSet(cU("%s"), server);
    else
      LgIErrtxtSet(cU("%s / %s"), host, service);
    ZOR_UC name[32];
    if (group == nullptr && server == nullptr)
      LG_TRC_ERR(cU("%s: for %s / %d failed, rc=%s"), fn, host, static_cast<int>(p),
                 MsErrorText(msrc, name));
    else
      LG_TRC_ERR(cU("%s: for %s failed, rc=%s"), fn, LgIErrtxt(), MsErrorText(msrc, name));
    // Without a name a group gets a code of its own, LGENOSNCACTIVEG, which LgGroupDetails2Str
    // accepts and still writes its report.
    if (msrc == MSOP_SECURITY_KEY_NOTSET || msrc == MSOP_NOTSET) {
      rc = group != nullptr ? LGENOSNCACTIVEG : LGENOSNCACTIVE;
    } else if (msrc == MSOP_UNKNOWN_CLIENT) {
      rc = LGESRVNOTFOUND;
    } else {
      rc = LGEINTERN;
    }
    // LGEINTERN is returned without an error record; the text set above and the trace are all that
    // tells of it.
    if (rc != LGEINTERN) LgIErr(rc, nullptr, fn, __LINE__);
    LgIDetach(mshost, 0);
    return rc;
  }
  LG_TRC(3, cU("%s: sncname = <%s>\n"), fn, snc != nullptr ? snc : cU(""));
  // Written only on success, and possibly with null.
  if (sncname != nullptr) *sncname = snc;
  LgIDetach(mshost, 0);
  return 0;
}

namespace {
// The locked way into LgISncAdrX for the three public functions below; each passes null for the
// ways it does not use.
int SncAdr(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, const ZOR_UC *host,
           const ZOR_UC *service, const ZOR_UC *server, ZOR_UC *host_out, ZOR_UC *service_out,
           const ZOR_UC **sncname) {
  return LgILocked(cU("LgISncAdr"), [&] {
    const int rc =
        LgISncAdrX(mshost, msserv, group, host, service, server, host_out, service_out, sncname);
    // Servers starts from this flag, so later server lists ask nothing about J2EE engines while it
    // stays 0.
    lg_getj2ee = 0;
    return rc;
  });
}
}  // namespace

int LgApplSrvSncname(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *,
                     const ZOR_UC *applsrv, const ZOR_UC **sncname) {
  const ZOR_UC *fn = cU("LgApplSrvSncname");
  const ZOR_UC *bad = nullptr;
  // Each check overwrites bad: of several missing arguments the last one checked is reported.
  if (applsrv == nullptr) bad = cU("applsrv = NULL");
  if (sncname == nullptr) bad = cU("&sncname = NULL");
  if (bad != nullptr) return Invalid(bad, fn, __LINE__);
  return SncAdr(mshost, msserv, nullptr, nullptr, nullptr, applsrv, nullptr, nullptr, sncname);
}

int LgAdrToSncName(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *, const ZOR_UC *host,
                   const ZOR_UC *service, const ZOR_UC **sncname) {
  const ZOR_UC *fn = cU("LgAdrToSncName");
  const ZOR_UC *bad = nullptr;
  // Empty strings are refused like null.
  if (host == nullptr || host[0] == 0) bad = cU("hostname = NULL");
  if (service == nullptr || service[0] == 0) bad = cU("service = NULL");
  if (sncname == nullptr) bad = cU("&sncname = NULL");
  if (bad != nullptr) return Invalid(bad, fn, __LINE__);
  return SncAdr(mshost, msserv, nullptr, host, service, nullptr, nullptr, nullptr, sncname);
}

// host and service are outputs here and need LG_ADDR_LEN and LG_PORT_LEN places. They are filled
// before the SNC name is asked for, so they are valid with LGENOSNCACTIVEG too.
int LgGroupToAdrSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, const void *, const ZOR_UC *group,
                    ZOR_UC *host, ZOR_UC *service, const ZOR_UC **sncname) {
  const ZOR_UC *fn = cU("LgGroupToAdrSnc");
  const ZOR_UC *bad = nullptr;
  if (group == nullptr) bad = cU("groupname = NULL");
  if (host == nullptr) bad = cU("&hostname = NULL");
  if (service == nullptr) bad = cU("&service = NULL");
  if (sncname == nullptr) bad = cU("&sncname = NULL");
  if (bad != nullptr) return Invalid(bad, fn, __LINE__);
  return SncAdr(mshost, msserv, group, nullptr, nullptr, nullptr, host, service, sncname);
}

int LgIAdrPortToName(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *addr,
                     const ZOR_UC *port, const ZOR_UC **name) {
  const ZOR_UC *fn = cU("LgAdrPortToName");
  const ZOR_UC *bad = nullptr;
  if (addr == nullptr) bad = cU("ipadr = NULL");
  if (port == nullptr) bad = cU("port = NULL");
  if (name == nullptr) bad = cU("&name = NULL");
  if (bad != nullptr) return Invalid(bad, fn, __LINE__);
  if (LgIAttach(mshost, msserv) != 0) return LGEMSLAYER;
  NI_NODEADDR a;
  uint16_t p = 0;
  if (Resolve(addr, port, &a, &p, fn) != 0) {
    LgIErrtxtSet(cU("%s / %s"), addr, port);
    LgIErr(LGEINVAL, nullptr, fn, __LINE__);
    return LGEINVAL;
  }
  // The message server's code is returned untranslated, unlike the errors above.
  const int rc = MsGetNameByIpAdr(&a, p, name, 1, LgIWaitMs(LG_MS_OP_WAITS));
  LgIDetach(mshost, 0);
  return rc;
}

int LgAdrPortToName(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *addr,
                    const ZOR_UC *port, const ZOR_UC **name) {
  // Locked as the group lists are (UnlockedList).
  return LgIUnlessHeld(cU("LgAdrPortToName"),
                       [&] { return LgIAdrPortToName(mshost, msserv, addr, port, name); });
}

/* --------------------------------------------------------------- report */

const ZOR_UC *LgITimeText(time_t t, ZOR_UC *text) {
  // Starts empty, so a time that ctime_r cannot convert gives an empty text.
  char c[64] = "";
  ctime_r(&t, c);
  // Bounds the loop: text gets at most 31 characters and the terminator, the 32 places PutTime
  // provides.
  c[31] = 0;
  int i = 0;
  // Stops before the newline that ctime_r puts at the end.
  for (; c[i] != 0 && c[i] != '\n'; ++i) text[i] = static_cast<ZOR_UC>(c[i]);
  text[i] = 0;
  return text;
}

namespace {

// A text being built in the caller's buffer. used counts characters without the terminator and
// stays at most size - 1.
struct Out {
  ZOR_UC *buf;
  int size;
  int used;
};
void Put(Out *o, const ZOR_UC *format, ...) ZOR_UC_PRINTF(2, 3);
void Put(Out *o, const ZOR_UC *format, ...) {
  if (o->used >= o->size - 1) return;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintfUc(o->buf + o->used, static_cast<size_t>(o->size - o->used), format, ap);
  va_end(ap);
  if (n < 0) return;
  // n is the length the whole text would need, which may exceed the room. With size 100, used 90
  // and n = 25 only 9 characters fit: used becomes 99, and every later Put returns at once.
  o->used += n < o->size - o->used ? n : o->size - o->used - 1;
}

void PutTime(Out *o, const ZOR_UC *label, time_t t) {
  ZOR_UC text[32];
  Put(o, cU("  %s = %lu(%s)\n"), label, static_cast<unsigned long>(t), LgITimeText(t, text));
}

}  // namespace

int LgGroupDetails2Str(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group,
                       int with_snc, ZOR_UC *buffer, int size, int *length) {
  const ZOR_UC *fn = cU("LgGroupDetails2Str");
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || size < 1) {
    LgIErrtxtSet(cU("buf = NULL"));
    return LGEINVAL;
  }
  if (group == nullptr) {
    LgIErrtxtSet(cU("group = NULL"));
    return LGEINVAL;
  }
  return LgILocked(fn, [&] {
    ZOR_UC snc[LG_SNC_LEN + 1];
    LG_DETAILS d;
    const int rc = LgIGroupDetails(mshost, msserv, group, &d, with_snc ? snc : nullptr, LG_SNC_LEN);
    // A group without an SNC name still gets its report, and the code is returned at the end: the
    // buffer is filled although the result is not 0.
    if (rc != 0 && rc != LGENOSNCACTIVEG) return rc;
    const LG_LIST_ENTRY *e = d.entry;
    Out o{buffer, size, 0};
    buffer[0] = 0;
    Put(&o, cU("detailed informations for logon group %s%s"), group,
        with_snc ? cU(" (with SNC)\n") : cU("\n"));
    Put(&o, cU(" ip adress = %s\n"), d.addr);
    Put(&o, cU(" port = %d\n"), d.port);
    Put(&o, cU(" release = %s\n"), d.release);
    if (d.instance[0] != 0) Put(&o, cU(" application server name = %s\n"), d.instance);
    if (with_snc)
      Put(&o, cU(" sncname = %s\n"), snc);
    else
      Put(&o, cU("\n"));
    Put(&o, d.lb ? cU(" extended load balance active\n") : cU(" extended load balance inactive\n"));
    // Without a cached entry the report ends after the load-balance line.
    if (e != nullptr) {
      ZOR_UC fav[32];
      Put(&o, cU("  group-id = %d\n"), e->group_id);
      Put(&o, cU("  time to reread = %d\n"), e->timeout);
      Put(&o, cU("  logon reread = %d (%d)\n"), e->logon_count, e->logon_counter);
      Put(&o, cU("  fav type = %s\n"), LgGetFavType(e->fav_type, fav));
      PutTime(&o, cU("first read"), LgIWallOf(e->first_read));
      PutTime(&o, cU("last read "), LgIWallOf(e->last_read));
      PutTime(&o, cU("next read "), LgIWallOf(e->first_read) + e->timeout);
      // These two flags shape both the heading and each server's row, so that the columns match.
      // The weighted column is -10000 divided by the delta: a delta of -50 prints 200.
      const bool random = e->server_count > 1;
      const bool weighted = e->fav_type == 202;
      Put(&o, cU("  appl server (name [quality,deltaquality%s%s])\n"),
          random ? cU(",random") : cU(""), weighted ? cU(",diawp") : cU(""));
      if (e->lb) {
        for (int i = 0; i < e->server_count; ++i) {
          const LG_ASLIST_LB *s = &e->servers[i];
          Put(&o, cU("    %s [%d,%d"), s->as.asname, s->intg[LG_QUALITY], s->intg[LG_DELTA]);
          if (random) Put(&o, cU(",%d"), s->random);
          // A delta of 0 has no share to show.
          if (weighted)
            Put(&o, cU(",%d"),
                s->intg[LG_DELTA] != 0 ? static_cast<int>(-10000LL / s->intg[LG_DELTA]) : 0);
          Put(&o, cU("]"));
          if (s->text_flag) Put(&o, cU(" ([%s])"), s->text);
          if (with_snc)
            Put(&o, cU(" [%s]\n"), s->snc_state == LG_SNC_KNOWN ? s->snc : cU(""));
          else
            Put(&o, cU("\n"));
        }
      }
    }
    Put(&o, cU("\n"));
    // A buffer that is too small cuts the report without an error; a length of size - 1 then hints
    // at it.
    if (length != nullptr) *length = o.used;
    return rc;
  });
}
