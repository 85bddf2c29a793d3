// The servers of a load-balanced group: read with their stored values when
// the group is read, prepared by the group's favourite type, and the choice
// of each lookup (highest quality, then lowered by its delta).
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "krn/lg/lgint.h"

namespace {

// Saturates instead of wrapping: 2147483648 becomes 2147483647. LgIStep relies on this when a
// quality nears the ends of int.
int Clamp(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int LgIInGroup(int mask, int group_id) {
  // Group 1 is the most significant bit, group 32 the least; ids beyond 32
  // name no bit at all.
  if (group_id < 1 || group_id > 32) return 0;
  // Group 1 gives bit 31 and group 30 gives bit 2, so a mask of 4 holds group 30. The mask is
  // shifted as unsigned, so zeros move in also when its top bit is set.
  const unsigned bit = static_cast<unsigned>((32 - group_id) % 32);
  return static_cast<int>((static_cast<uint32_t>(mask) >> bit) & 1u);
}

// An empty list is a valid answer with return code 0; whether that is an error is left to the
// caller. A hook in lg_mslist takes the place of both the attach and the message server call.
int LgIClientList(MSXXLIST **list, int *count, const ZOR_UC *fn) {
  *count = 0;
  *list = nullptr;
  int rc;
  // Only clients with message types are application servers: a process
  // that merely talks to the message server must neither be chosen nor
  // listed.
  if (LG_MSLIST_FN hook = lg_mslist.load())
    rc = hook(list, count);
  else {
    LgIAttachAgain();
    rc = MsClientList(list, count, LgIWaitMs(), 1);
  }
  if (rc == MSENOMSG || rc == MSEWAKEUP) return LgITimeout(rc, fn, __LINE__);
  if (rc != 0) return LgIMsLayer(rc);
  if (*list == nullptr || *count < 0) *count = 0;
  return 0;
}

// Reads the values of the listed clients into a scratch array, counts those whose mask holds the
// group, and copies just these into an array the slot owns. The slot's old array is replaced at
// the very end, so an error on the way leaves it in place with a count of 0.
int LgIGetAppSrv(LG_LIST_ENTRY *slot, int snc, int weighted) {
  const ZOR_UC *fn = cU("LgIGetAppSrv");
  (void)weighted;
  slot->server_count = 0;
  MSXXLIST *list = nullptr;
  int n = 0;
  int rc = LgIClientList(&list, &n, fn);
  if (rc != 0) return rc;
  if (n == 0) {
    LgIErr(LGENOSERVER, cU(""), fn, __LINE__);
    return LGENOSERVER;
  }
  auto *all =
      static_cast<LG_ASLIST_LB *>(LgIRingTake(&lg_aslist_lb_array, n, sizeof(LG_ASLIST_LB), fn));
  if (all == nullptr) return LGENOMEM;
  for (int i = 0; i < n; ++i) LgIFillAsList(&all[i].as, &list[i], nullptr);
  for (int i = 0; i < n; ++i) {
    // A server without an entry keeps zeros and so belongs to no group.
    rc = LgIGetInteger(all[i].as.asname, all[i].intg);
    // A timeout or message server error ends the whole read, since going on would produce a group
    // with servers missing. Other codes are taken as a server without values.
    if (rc == LGETIMEOUT || rc == LGEMSLAYER) return rc;
    if (rc != 0) memset(all[i].intg, 0, sizeof all[i].intg);
  }
  for (int i = 0; i < n; ++i) {
    rc = LgIGetShortText(all[i].as.asname, all[i].text, 41);
    if (rc == LGETIMEOUT || rc == LGEMSLAYER) return rc;
    all[i].text_flag = rc == 0;
    if (rc != 0) all[i].text[0] = 0;
  }
  int members = 0;
  for (int i = 0; i < n; ++i)
    if (LgIInGroup(all[i].intg[LG_MASK], slot->group_id)) ++members;
  // A group without servers is no error: with a count of 0, LgIGroupReq answers with the group's
  // own address instead of a choice.
  if (members == 0) {
    LG_TRC(2, cU("%s: no server assigned to group %s\n"), fn, slot->cname);
    return 0;
  }
  auto *own =
      static_cast<LG_ASLIST_LB *>(calloc(static_cast<size_t>(members), sizeof(LG_ASLIST_LB)));
  if (own == nullptr) {
    LgIErrtxtSet(cU("mallocR %d bytes failed (%s)"),
                 static_cast<int>(members * sizeof(LG_ASLIST_LB)), cU("no memory"));
    LgIErr(LGENOMEM, nullptr, fn, __LINE__);
    return LGENOMEM;
  }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (!LgIInGroup(all[i].intg[LG_MASK], slot->group_id)) continue;
    own[k] = all[i];
    LG_ASLIST_LB *s = &own[k++];
    // SNC names are fetched here if the lookup wants one. Otherwise LG_SNC_UNREAD makes LgIChoose
    // fetch them when a later lookup does.
    if (snc) {
      const int src = LgIGetSncname(s->snc, s->as.hadrstr, s->as.snrstr);
      s->snc_state = src == 0 && s->snc[0] != 0 ? LG_SNC_KNOWN : LG_SNC_NONE;
      if (s->snc_state == LG_SNC_NONE) s->snc[0] = 0;
    } else {
      s->snc_state = LG_SNC_UNREAD;
    }
  }
  free(slot->servers);
  slot->servers = own;
  slot->server_count = members;
  LG_TRC(2, cU("%s: %d app server in group %s\n"), fn, members, slot->cname);
  return 0;
}

// Higher quality sorts first, then the higher random number. Comparing instead of subtracting
// avoids overflow between far-apart values.
int aslist_comp(const LG_ASLIST_LB *a, const LG_ASLIST_LB *b) {
  const int qa = a->intg[LG_QUALITY], qb = b->intg[LG_QUALITY];
  if (qa != qb) return qa > qb ? -1 : 1;
  if (a->random != b->random) return a->random > b->random ? -1 : 1;
  return 0;
}

void LgIPrepare(LG_LIST_ENTRY *slot, unsigned seed) {
  const ZOR_UC *fn = cU("LgIPrepare");
  ZOR_UC fav[32];
  LG_TRC(2, cU("%s: fav type = %s (%d)\n"), fn, LgGetFavType(slot->fav_type, fav), slot->fav_type);
  const int n = slot->server_count;
  LG_ASLIST_LB *s = slot->servers;
  if (n > 1) {
    for (int i = 0; i < n; ++i) {
      const int r = rand_r(&seed);
      // A draw of 0 to 2147483647 becomes 1 to 1000: 1073741824 gives 501.
      s[i].random = static_cast<int>(r * 1000.0 / 2147483648.0) + 1;
      LG_TRC(3, cU("%s: (before) %s (random=%d)\n"), fn, s[i].as.asname, s[i].random);
    }
  }
  // 202 must be tested before the range above 200, which would treat it as plain round robin.
  // Types up to 200 keep the quality and delta that were read.
  if (slot->fav_type == 202) {
    LG_TRC(2, cU("%s: use weighted round robin\n"), fn);
    for (int i = 0; i < n; ++i) {
      const int wp = s[i].intg[LG_DIAWP];
      // A server without a weight starts at 1 and so waits until the weighted ones have sunk to
      // that level.
      if (wp < 1) {
        s[i].intg[LG_QUALITY] = 1;
        s[i].intg[LG_DELTA] = -1;
      } else {
        s[i].intg[LG_QUALITY] = 10000000;
        // A heavier weight means a smaller step: weight 10 gives -1000 and weight 20 gives -500,
        // so the second server is chosen about twice as often.
        s[i].intg[LG_DELTA] = -10000 / wp;
      }
    }
  } else if (slot->fav_type > 200) {
    LG_TRC(2, cU("%s: use round robin, set to qual=1000, delta=-1\n"), fn);
    for (int i = 0; i < n; ++i) {
      // A choice takes a server from 1000 to 999, behind those still at 1000, so the others get
      // their turn before it comes again.
      s[i].intg[LG_QUALITY] = 1000;
      s[i].intg[LG_DELTA] = -1;
    }
  }
  if (n > 1) {
    // LgIChoose takes the first of equal qualities, so among them the random numbers decide who
    // starts.
    std::stable_sort(s, s + n, [](const LG_ASLIST_LB &a, const LG_ASLIST_LB &b) {
      return aslist_comp(&a, &b) < 0;
    });
    for (int i = 0; i < n; ++i)
      LG_TRC(3, cU("%s: (after)  %s (random=%d)\n"), fn, s[i].as.asname, s[i].random);
  }
}

// Lowers a quality by its delta and stores the delta used, so a derived step is kept for later
// choices. Quality 250 with delta 0 steps by 25 to 225, then to 200. Quality 7 has no whole tenth,
// takes half and goes to 4; quality 1 goes to 0 by the last resort of -1.
void LgIStep(int *quality, int *delta) {
  int64_t d = *delta;
  const int64_t q = *quality;
  if (d == 0) d = q / 10;
  if (d == 0) d = q / 2;
  if (d == 0) d = -1;
  // A choice must not raise the quality, so a positive delta counts downwards.
  if (d > 0) d = -d;
  *delta = Clamp(d);
  *quality = Clamp(q + *delta);
}

// Takes what stands between the mark and the next comma or the end: "IP=x,rest" gives x. Returns 1
// when the mark is found.
int LgIIpOverride(const ZOR_UC *text, ZOR_UC *out, int size) {
  const ZOR_UC *ip = strstrUc(text, cU("IP="));
  if (ip == nullptr) return 0;
  ip += 3;
  int n = 0;
  while (ip[n] != 0 && ip[n] != ',') ++n;
  LgICpyN(out, size, ip, n);
  return 1;
}

// Returns a server inside the slot's own array, so the pointer lasts as long as the slot. Null
// with *rc 0 means no server suited; null with *rc set means the attach failed. The choice changes
// the slot, so the caller must hold the cache lock.
LG_ASLIST_LB *LgIChoose(LG_LIST_ENTRY *slot, const ZOR_UC *mshost, const ZOR_UC *msserv, int snc,
                        int entry, int vhost_id, int vhost_value, ZOR_UC *addr, int addr_size,
                        int *rc) {
  const ZOR_UC *fn = cU("LgIChoose");
  *rc = 0;
  if (slot->fav_type <= 200)
    LG_TRC(2, cU("%s: use best of algorithm\n"), fn);
  else if (slot->fav_type == 202)
    LG_TRC(2, cU("%s: use weighted round robin algorithm\n"), fn);
  else
    LG_TRC(2, cU("%s: use round robin algorithm\n"), fn);
  LG_ASLIST_LB *best = nullptr;
  int bestq = INT_MIN;
  LG_MSCHKVHOST_FN chk = lg_mschkvhost.load();
  for (int i = 0; i < slot->server_count; ++i) {
    LG_ASLIST_LB *s = &slot->servers[i];
    if (snc && s->snc_state == LG_SNC_UNREAD) {
      // A cached answer needs no connection, so one has to be attached before the late SNC name
      // can be read.
      const int arc = LgIAttach(mshost, msserv);
      if (arc != 0) {
        *rc = arc;
        return nullptr;
      }
      LG_TRC(3, cU("%s: reread sncname %s\n"), fn, s->as.asname);
      const int src = LgIGetSncname(s->snc, s->as.hadrstr, s->as.snrstr);
      // The outcome is stored either way, so a server without a name is not asked again while the
      // slot lives.
      s->snc_state = src == 0 && s->snc[0] != 0 ? LG_SNC_KNOWN : LG_SNC_NONE;
      if (s->snc_state == LG_SNC_NONE) {
        s->snc[0] = 0;
        LG_TRC(3, cU("%s: %s no sncname\n"), fn, s->as.asname);
      } else {
        LG_TRC(3, cU("%s: %s sncname=%s\n"), fn, s->as.asname, s->snc);
      }
    }
    // A lookup that wants the entry itself may still get a server without an SNC name.
    if (snc && s->snc_state == LG_SNC_NONE && !entry) continue;
    // The strict comparison keeps the first of equals. The host check comes last, so it runs just
    // for servers that would take the lead.
    if (s->intg[LG_QUALITY] > bestq &&
        (chk == nullptr || vhost_id < 0 || chk(s, vhost_id, vhost_value))) {
      best = s;
      bestq = s->intg[LG_QUALITY];
    }
  }
  if (best == nullptr) return nullptr;
  const int old = best->intg[LG_QUALITY];
  LgIStep(&best->intg[LG_QUALITY], &best->intg[LG_DELTA]);
  LG_TRC(2, cU("%s: found %s , old qual=%d new qual=%d\n"), fn, best->as.asname, old,
         best->intg[LG_QUALITY]);
  // The address in the server's text takes precedence over the host address from the client list.
  if (best->text_flag && LgIIpOverride(best->text, addr, addr_size)) {
    LG_TRC(2, cU("%s: replace %s with %s\n"), fn, best->as.hadrstr, addr);
  } else {
    LgICpy(addr, addr_size, best->as.hadrstr);
  }
  return best;
}

// The buffer needs room for 24 characters. Type 202 is tested before the range 201 to 255 that
// contains it.
const ZOR_UC *LgGetFavType(int type, ZOR_UC *buffer) {
  if (buffer == nullptr) return cU("");
  if (type >= 0 && type <= 100)
    LgICpy(buffer, 24, cU("BEST"));
  else if (type >= 101 && type <= 200)
    LgICpy(buffer, 24, cU("RANDOM"));
  else if (type == 202)
    LgICpy(buffer, 24, cU("WEIGHTED_ROUND_ROBIN"));
  else if (type >= 201 && type <= 255)
    LgICpy(buffer, 24, cU("ROUND_ROBIN"));
  else
    snprintfUc(buffer, 24, cU("%d"), type);
  return buffer;
}

unsigned LgISeed(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Adding the microseconds lets two reads within one second shuffle differently.
  return static_cast<unsigned>(tv.tv_sec) + static_cast<unsigned>(tv.tv_usec);
}
