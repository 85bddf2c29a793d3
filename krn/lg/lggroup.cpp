// Group resolution: a group name to the address, port, release, instance
// name and SNC name of one of its servers, through a cache of 32 groups that
// answers while an entry is within its time and its logon count, reads a
// group afresh otherwise, and falls back to the outdated entry for a while
// when the message server cannot be read.
#include <iterator>
#include <memory>
#include <vector>

#include "i18n/zoru16/chrprim.h"
#include "include/zorclock.h"
#include "include/zorresult.h"
#include "krn/lg/lgint.h"
#include "krn/ms/msad.h"
#include "krn/ni/ni.h"

// Null stands for the real clocks. When set, its seconds are what LgINow returns, and LgIWallOf
// leaves stamps as they are.
std::atomic<time_t (*)(void)> lg_clock{nullptr};

namespace {

// The cache; touched under lg_mtx only.
LG_LIST_ENTRY lglist[LG_CACHE_SLOTS];
// Stays -1 until the first lookup of a named group clears the cache. LgGroupFree and LgGroupReread
// need not look at it: a static array starts zeroed, so they find no used slot.
int lg_initialized = -1;

// One name for the time within the lookup, so that stamps and lifetimes are on the same clock as
// LgINow.
time_t Now() { return LgINow(); }

// This group name asks the message server for its next logon server. It bypasses the cache on both
// reading and storing.
const ZOR_UC *kAny = cU("_A_N_Y_");

// A port text to 16 bits: digits only, 0 otherwise.
uint16_t PortOf(const ZOR_UC *text) {
  // "3200" gives 3200, while "65536", "32a" and the empty text give 0. The limit is tested after
  // each digit, so v stays below 655360 and cannot overflow on a long text.
  unsigned v = 0;
  for (const ZOR_UC *p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 65535) return 0;
  }
  return static_cast<uint16_t>(v);
}

// A router string starts with /H/ and has something after it; the bare prefix does not count.
bool IsRoute(const ZOR_UC *host) {
  return strlenUc(host) > 3 && strncmpUc(host, cU("/H/"), 3) == 0;
}

// Server entry 0 of a slot, created zeroed with the given SNC state when
// the slot has none. Null when no memory.
LG_ASLIST_LB *Entry0(LG_LIST_ENTRY *slot, unsigned char state) {
  // An entry that is already there is returned as it stands, and state is ignored. For a group
  // answered by its own address, entry 0 keeps the SNC name and instance name found for that
  // address, which FallBack can use later.
  if (slot->server_count > 0 && slot->servers != nullptr) return &slot->servers[0];
  auto *e = static_cast<LG_ASLIST_LB *>(calloc(1, sizeof(LG_ASLIST_LB)));
  if (e == nullptr) return nullptr;
  e->snc_state = state;
  // An array may be left although the count is 0, so it is released before the new one takes its
  // place.
  free(slot->servers);
  slot->servers = e;
  slot->server_count = 1;
  return e;
}

// The answers of a look-up emptied before it.
void Clear(const LG_GROUP_REQ &o) {
  // Address and port are required outputs. The others may be null, which means the caller does not
  // want them.
  if (o.lb != nullptr) *o.lb = 0;
  *o.port = 0;
  if (o.addr_size > 0) o.addr[0] = 0;
  if (o.release != nullptr && o.release_size > 0) o.release[0] = 0;
  if (o.sncname != nullptr && o.sncname_size > 0) o.sncname[0] = 0;
  if (o.instance != nullptr && o.instance_size > 0) o.instance[0] = 0;
}

// Whether a text fits a caller's room of size characters and its end.
bool Fits(int size, const ZOR_UC *text) {
  // A null or empty text fits even a room of 0. Otherwise the end needs a place too: a room of 20
  // holds 19 characters.
  return text == nullptr || text[0] == 0 ||
         (size > 0 && strlenUc(text) < static_cast<size_t>(size));
}

// The slot to store a fresh group in: the first free one, else the first
// whose time is over, else the one read longest ago (the highest number
// among equal times). The group's own outdated slot counts like any other:
// taking it keeps another group's entry in the cache.
int ChooseSlot(time_t now) {
  // Picks an index and changes nothing; the caller frees what the slot still holds.
  const ZOR_UC *fn = cU("LgIGroupX");
  for (int i = 0; i < LG_CACHE_SLOTS; ++i)
    if (!lglist[i].used) {
      LG_TRC(3, cU("%s: return free index %d\n"), fn, i);
      return i;
    }
  // The strict comparison matches the test in LgIGroupReq: an entry read at 100 with a timeout of
  // 300 still answers at 400 and may be taken from 401 on.
  for (int i = 0; i < LG_CACHE_SLOTS; ++i)
    if (lglist[i].first_read + lglist[i].timeout < now) {
      LG_TRC(2, cU("%s: return index %d (prev=%s/%d/%s) (%s)\n"), fn, i, LgIOr(lglist[i].mshost),
             lglist[i].servno, lglist[i].cname, cU("expired"));
      return i;
    }
  int best = 0;
  // last_read is refreshed when a balanced lookup uses an entry, so a busy group moves away from
  // being replaced. The <= is what makes the highest number win among equal times.
  for (int i = 1; i < LG_CACHE_SLOTS; ++i)
    if (lglist[i].last_read <= lglist[best].last_read) best = i;
  LG_TRC(2, cU("%s: return index %d (prev=%s/%d/%s) (%s)\n"), fn, best, LgIOr(lglist[best].mshost),
         lglist[best].servno, lglist[best].cname, cU("longest unused"));
  return best;
}

}  // namespace

// Hands out the live array, so a caller must hold lg_mtx for as long as it reads or changes the
// slots.
LG_LIST_ENTRY *LgICache(void) { return lglist; }

// Every stamp of a slot (first read, last read, stale since) and every
// lifetime measured from one is on the steady clock, although the entry's
// times are documented as seconds of the wall clock: on the wall clock, a
// step back of an hour kept a 2-second entry for an hour, and a step forward
// ended every entry at once. A stamp is shown as a time of day only through
// LgIWallOf.
time_t LgINow(void) {
  // Loaded once, so the pointer that is tested is also the one that is called.
  time_t (*clock)(void) = lg_clock.load();
  return clock != nullptr ? clock() : static_cast<time_t>(ZorSteadySec());
}

// Turns a steady stamp into a time of day for traces and for callers of the details lookups. A
// stamp of 0 means not set and stays 0.
time_t LgIWallOf(time_t stamp) {
  // A test's clock stands for both clocks.
  if (stamp == 0 || lg_clock.load() != nullptr) return stamp;
  // The age of the stamp is taken off the present wall time: stamp 500 at steady time 560 is shown
  // as 60 seconds ago.
  return ZorWallSec() - (LgINow() - stamp);
}

// The slot must be one of lglist, since its index is worked out from its address. It is traced
// before the strings it names are released.
void LgIGroupFree(LG_LIST_ENTRY *slot) {
  LG_TRC(2, cU("%s: freeing index %d (%s/%d/%s)\n"), cU("LgIGroupFree"),
         static_cast<int>(slot - lglist), LgIOr(slot->mshost), slot->servno, slot->cname);
  free(slot->mshost);
  free(slot->msserv);
  free(slot->servers);
  // Zeroing clears used, which makes the slot free for ChooseSlot, and clears the pointers, so
  // that freeing the slot again does no harm.
  memset(slot, 0, sizeof *slot);
}

// The lookup behind the whole family; the caller holds the cache lock. It settles the message
// server and the key, answers the any-server name directly, and otherwise finds the group's slot.
// An outdated slot becomes the fallback while a fresh read is tried. The answer is a balanced
// choice or, failing that, the group's own address. Last come the check for cut texts, the removal
// of a replaced entry and the detach.
int LgIGroupReq(const LG_GROUP_REQ &req) {
  const ZOR_UC *fn = cU("LgIGroupX");
  // An address or SNC name cut to the caller's room would connect to
  // another server (an IPv6 address cut to 19 characters) or check another
  // name: such a lookup fails and leaves the outputs empty.
  bool addr_cut = false, snc_cut = false;
  // Each call sets the flag anew, so after a switch to the outdated entry the verdict is on the
  // address that is finally returned.
  auto PutAddr = [&](const ZOR_UC *text) {
    addr_cut = !Fits(req.addr_size, text);
    LgICpy(req.addr, req.addr_size, text);
  };
  // Works like PutAddr, with its own flag, so that RefuseCut can name the text that was too long.
  auto PutSnc = [&](const ZOR_UC *text) {
    snc_cut = !Fits(req.sncname_size, text);
    LgICpy(req.sncname, req.sncname_size, text);
  };
  // An earlier error is passed through with the outputs as they are. Only a lookup that would
  // otherwise succeed is turned into LGEINVAL and emptied.
  auto RefuseCut = [&](int result, int line) {
    if (result != 0 || (!addr_cut && !snc_cut)) return result;
    LgIErrtxtSet(cU("%s does not fit %d characters"), addr_cut ? cU("addr") : cU("sncname"),
                 addr_cut ? req.addr_size : req.sncname_size);
    LgIErr(LGEINVAL, nullptr, fn, line);
    Clear(req);
    if (req.entry != nullptr) *req.entry = nullptr;
    return LGEINVAL;
  };
  // Not given, the message server's host and service are the profile's.
  const ZOR_UC *mshost = req.mshost, *msserv = req.msserv;
  if (req.entry != nullptr) *req.entry = nullptr;
  // True when the caller gave both host and service. Otherwise the detach and the instance name
  // lookup get null in their place.
  bool own = true;
  if (mshost == nullptr || msserv == nullptr) {
    // The halves are filled in separately, so a caller may give just the host or just the service.
    const ZOR_UC *h = mshost != nullptr ? mshost : LgIMsHost();
    const ZOR_UC *s = msserv != nullptr ? msserv : LgIMsServ();
    if (h == nullptr || s == nullptr) {
      LgIErr(LGEINVAL, h == nullptr ? cU("mshost = NULL") : cU("msserv = NULL"), fn, __LINE__);
      return LGEINVAL;
    }
    mshost = h;
    msserv = s;
    own = false;
  }
  // A half borrowed from the kept connection beside a half of the caller's
  // names another message server when the halves differ: the attach then
  // drops the connection, and with it the borrowed copy, before it
  // registers the pair. The lookup holds its own copy of that half.
  std::unique_ptr<ZOR_UC, decltype(&free)> borrowed(nullptr, &free);
  // True when exactly one half was given. The copy lives in borrowed until the lookup returns,
  // which covers the traces and LgIDup further down.
  if ((req.mshost == nullptr) != (req.msserv == nullptr)) {
    borrowed.reset(LgIDup(req.mshost == nullptr ? mshost : msserv));
    if (borrowed == nullptr) {
      LgIErr(LGENOMEM, nullptr, fn, __LINE__);
      return LGENOMEM;
    }
    (req.mshost == nullptr ? mshost : msserv) = borrowed.get();
  }
  // The connection's host may be freed by a detach on the way: traces
  // keep their own copy, the detach its own pointer.
  const ZOR_UC *detach_host = own ? mshost : nullptr;
  // The host in the form meant for traces, made once here and used in the messages below instead
  // of mshost.
  ZOR_UC sec[LG_SECHOST_LEN];
  LgISecHost(mshost, sec, LG_SECHOST_LEN);
  // Cached names are compared up to LG_GROUP_NAME_LEN characters, so a longer name could match a
  // group that merely begins the same way.
  if (strlenUc(req.group) > LG_GROUP_NAME_LEN) {
    LgIErrAs(LGEGRPNOTFOUND, LGEINVAL, cU("group name too large"), fn, __LINE__);
    return LGEGRPNOTFOUND;
  }
  // Together with host, group and virtual host this number identifies a cache slot; it is stored
  // there as servno.
  uint16_t key = 0;
  const bool route = IsRoute(mshost);
  if (route) {
    unsigned sum = 0;
    // Behind a router the service is not resolved here, so a sum stands in for the port number.
    // "3600" and "6300" give the same sum, which is why the cache search also compares the text.
    for (const ZOR_UC *p = msserv; *p != 0; ++p) sum += static_cast<unsigned>(UcToA7(*p));
    key = static_cast<uint16_t>(sum);
    LG_TRC(3, cU("%s: connect via router use internal servno=%d\n"), fn, key);
  } else {
    // The service becomes a number, so a service name and its port number lead to the same cache
    // slot.
    const int nrc = NiServToNo(msserv, &key);
    if (nrc != 0) {
      LgISetNiRc(nrc);
      NiErrSet(nrc);
      LG_TRC_ERR(cU("%s: NiServToNo(%s) failed, (rc=%s)"), fn, msserv, NiErrStr(nrc));
      return LGENILAYER;
    }
  }
  // Refusals above return with the outputs untouched. From here on they start empty, so an output
  // that is not filled reads as empty.
  Clear(req);
  ZOR_UC abuf[LG_ADDR_LEN];
  // Handed to LgIDetach at the end. It becomes 1 when the fresh read failed or when an SNC name or
  // instance name could not be had from the message server.
  int force = 0;
  int result = 0;

  // No cache slot is involved here: the message server names the server, and this branch detaches
  // and returns by itself.
  if (strcmpUc(req.group, kAny) == 0) {
    int rc = LgIAttach(mshost, msserv);
    if (rc != 0) return rc;
    NI_NODEADDR a;
    uint16_t p = 0;
    ZOR_UC host[64];
    rc = MsGetNextLogon(req.sncname != nullptr ? 3 : 2, host, 64, &a, &p, nullptr, 0, 1,
                        LgIWaitMs(LG_MS_OP_WAITS));
    // No logon server being set is reported as LGENOSERVER, while a message server that does not
    // know the request counts as group not found. The remaining codes are message server errors.
    if (rc == MSOP_NOTSET) {
      LgIErr(LGENOSERVER, cU(""), fn, __LINE__);
      result = LGENOSERVER;
    } else if (rc == MSOP_UNKNOWN_CLIENT || rc == MSOP_UNKNOWN_OPCODE) {
      LgIErr(LGEGRPNOTFOUND, kAny, fn, __LINE__);
      result = LGEGRPNOTFOUND;
    } else if (rc != 0) {
      LgIMsLayer(rc);
      LgIErr(LGEMSLAYER, cU(""), fn, __LINE__);
      result = LGEMSLAYER;
    } else {
      if (req.release != nullptr && req.release_size > 0) {
        ZOR_UC rel[64] = {0};
        // The release comes from a profile value here, as there is no group entry to supply it. If
        // the value cannot be read, the release stays empty and the lookup still succeeds.
        if (MsAdGetProfileValue(cU("ZOR_RELEASE"), rel, 64) == 0)
          LgICpy(req.release, req.release_size, rel);
      }
      NiAddrToStr2(&a, abuf, LG_ADDR_LEN, 1);
      PutAddr(abuf);
      *req.port = p;
      if (req.sncname != nullptr) {
        ZOR_UC ptext[LG_PORT_LEN];
        NiServToStr(p, ptext, LG_PORT_LEN);
        ZOR_UC snc[LG_SNC_LEN + 1];
        // The SNC name is looked up by address and port text, so both must be made first. A
        // missing name is an error here, with address and port left filled in beside it.
        if (LgIGetSncname(snc, abuf, ptext) != 0 || snc[0] == 0) {
          LgIErr(LGENOSNCACTIVEG, kAny, fn, __LINE__);
          result = LGENOSNCACTIVEG;
        } else {
          PutSnc(snc);
        }
      }
    }
    result = RefuseCut(result, __LINE__);
    LG_TRC(2, cU("%s: group=%s: addr=%s serv=%d release=%s\n"), fn, req.group, req.addr, *req.port,
           req.release != nullptr ? req.release : cU(""));
    LgIDetach(detach_host, 0);
    return result;
  }

  if (lg_initialized < 0) {
    memset(lglist, 0, sizeof lglist);
    lg_initialized = 0;
  }
  // Taken once, so the expiry test, the choice of a slot and the stamps written below agree even
  // if the read takes seconds.
  const time_t now = Now();
  // fallback is the group's outdated slot, kept until it is known whether the fresh read can
  // replace it; idx is the slot that answers. -1 means none for both.
  int fallback = -1;
  int idx = -1;
  for (int i = 0; i < LG_CACHE_SLOTS && idx < 0; ++i) {
    const LG_LIST_ENTRY &s = lglist[i];
    // The virtual host is part of the key, so one group can take several slots, one for each
    // vhost_id it was looked up with.
    if (!s.used || s.vhost_id != req.vhost_id ||
        strncmpUc(s.cname, req.group, LG_GROUP_NAME_LEN) != 0 || s.mshost == nullptr ||
        strcmpUc(s.mshost, mshost) != 0)
      continue;
    // Through a router the key is only a sum of the service's characters:
    // the service text itself must match.
    if (route ? s.msserv == nullptr || strcmpUc(s.msserv, msserv) != 0 : s.servno != key) continue;
    idx = i;
  }
  if (idx >= 0) {
    LG_LIST_ENTRY &s = lglist[idx];
    // Both limits must hold. With a timeout of 300 an entry read at 100 answers up to and
    // including 400, but stops earlier once its logon counter has been used up.
    if (now <= s.first_read + s.timeout && s.logon_counter > 0) {
      LG_TRC(2, cU("%s: found stored logon group %s/%d/%s/%d\n"), fn, sec, key, req.group, idx);
    } else {
      ZOR_UC first[32], at[32];
      if (s.logon_counter > 0)
        LG_TRC(2, cU("%s: timeout (%d secs) expired, force reread (first=%s / now=%s)\n"), fn,
               s.timeout, LgITimeText(LgIWallOf(s.first_read), first),
               LgITimeText(LgIWallOf(now), at));
      else
        LG_TRC(2, cU("%s: #logon (%d) reached, force reread\n"), fn, s.logon_count);
      // The setting is in milliseconds, the stamps are in seconds: 300000 gives 300.
      const time_t stale_life = lg_lb_cache_timeout.load() / 1000;
      // stale_since is the time of the first failed reread. With 300 seconds and a first failure
      // at 1000 the entry can still help out at 1300; at 1301 it is freed and a failed read has
      // nothing to fall back on.
      if (s.stale_since != 0 && s.stale_since + stale_life < now) {
        LG_TRC(2, cU("cache timeout of %d secs expired\n"), static_cast<int>(stale_life));
        LgIGroupFree(&s);
      } else {
        fallback = idx;
      }
      // Leads into the fresh read below, whether or not the outdated entry was kept.
      idx = -1;
    }
  }

  if (idx < 0) {
    // A fresh read.
    if (lg_client_is_msgserver.load())
      LG_TRC(2, cU("%s: %s not stored, retrieve info\n"), fn, req.group);
    else
      LG_TRC(2, cU("%s: %s not stored, retrieve info from msg server (%s/%s)\n"), fn, req.group,
             sec, msserv);
    int rc = LgIAttach(mshost, msserv);
    LG_LIST_ENTRY fresh;
    // The failure path frees the strings and the server array whatever step failed, so the
    // pointers must be null from the start.
    memset(&fresh, 0, sizeof fresh);
    if (rc == 0) {
      LG_LIST_ENTRY *list = nullptr;
      int n = 0;
      rc = LgIClListLb(&list, &n, req.group);
      if (rc == 0 && n == 0) {
        LgIErr(LGEGRPNOTFOUND, req.group, fn, __LINE__);
        rc = LGEGRPNOTFOUND;
      } else if (rc == 0) {
        int found = -1;
        // The whole name is compared and the first match is taken, so a longer name with the same
        // beginning does not count.
        for (int i = 0; i < n && found < 0; ++i)
          if (strcmpUc(list[i].cname, req.group) == 0) found = i;
        if (found < 0) {
          LG_TRC(2, cU("%s: group <%s> not found in favorite list\n"), fn, req.group);
          rc = LGEGRPNOTFOUND;
        } else {
          fresh = list[found];
          // The copy would otherwise share the list's server array, and freeing the slot would
          // then free memory it does not own.
          fresh.servers = nullptr;
          fresh.server_count = 0;
        }
      }
    }
    if (rc == 0) {
      fresh.mshost = LgIDup(mshost);
      // The slot owns copies of both texts, since the originals belong to the caller or to a
      // connection that may be dropped.
      if (fresh.mshost != nullptr) fresh.msserv = LgIDup(msserv);
      if (fresh.mshost == nullptr || fresh.msserv == nullptr) {
        LgIErr(LGENOMEM, nullptr, fn, __LINE__);
        rc = LGENOMEM;
      }
      // These are the values the cache search compares, so they must be those of this request and
      // not those from the list.
      fresh.servno = key;
      fresh.vhost_id = req.vhost_id;
      fresh.used = 1;
      LG_TRC(2, cU("%s: host=%s serv=%s group=%s id=%d, type=%d, #logon=%d,timeout=%d secs\n"), fn,
             sec, msserv, req.group, fresh.group_id, fresh.fav_type, fresh.logon_count,
             fresh.timeout);
    }
    // Just balanced groups need their servers read. SNC names are fetched along with them if this
    // lookup wants one.
    if (rc == 0 && fresh.lb) {
      rc = LgIGetAppSrv(&fresh, req.sncname != nullptr, fresh.fav_type == 202);
      if (rc != 0) {
        ZOR_UC name[16];
        LG_TRC_ERR(cU("%s: LgIGetAppSrv failed (%s)"), fn, LgErrorText(rc, name));
        LgIDetach(detach_host, 1);
      } else {
        // Sets the qualities and the order once per read. The lookups served from the slot
        // afterwards merely step the qualities down.
        LgIPrepare(&fresh, LgISeed());
        // The lifetime counts from the start of the lookup, so a slow read shortens it and does
        // not lengthen it.
        fresh.first_read = now;
      }
    }
    if (rc != 0) {
      // fresh was not stored yet, so its parts still belong to this lookup and are released here.
      free(fresh.mshost);
      free(fresh.msserv);
      free(fresh.servers);
      force = 1;
      // Nothing outdated to answer with, so the error of the read goes to the caller and the cache
      // stays as it is.
      if (fallback < 0) {
        LG_TRC(1,
               cU("%s: failed to read group %s from msg server (%s/%s), rc=%d, idx=%d, not "
                  "available in cache\n"),
               fn, req.group, sec, msserv, rc, fallback);
        LgIDetach(detach_host, force);
        return rc;
      }
      LG_TRC(1,
             cU("%s: failed to read group %s from msg server (%s/%s), rc=%d, idx=%d fallback "
                "to lb cache, timeout %d ms\n"),
             fn, req.group, sec, msserv, rc, fallback, lg_lb_cache_timeout.load());
      // Only the first failure is stamped. Later ones must not move the time, or the outdated
      // entry would live on for as long as the message server is down.
      if (lglist[fallback].stale_since == 0) lglist[fallback].stale_since = now;
      idx = fallback;
      // The outdated slot is now the one that answers. Cleared, so that the steps below do not
      // free it as a replaced entry.
      fallback = -1;
    } else {
      // The slot is chosen once the read has succeeded, not before the
      // read: a read that fails takes no other group's entry out of the
      // cache, so that while the message server is down every group kept
      // here can still answer from its outdated entry.
      idx = ChooseSlot(now);
      // The slot may still hold an expired entry or another group's; its strings and server array
      // must go before it is overwritten.
      if (lglist[idx].used) LgIGroupFree(&lglist[idx]);
      // The group's own outdated slot was the one taken and has just been freed, so it can no
      // longer serve as fallback.
      if (idx == fallback) fallback = -1;
      // With this plain copy the strings and the server array pass to the cache; fresh must not
      // free them any more.
      lglist[idx] = fresh;
      LG_TRC(2, cU("%s: #logon_reread = %d\n"), fn, fresh.logon_count);
    }
  }

  LG_LIST_ENTRY *slot = &lglist[idx];
  bool chosen = false;
  const ZOR_UC *lb_name = nullptr;  // the server of a load-balanced choice
  // A balanced group without servers skips the choice and is answered below with its own address.
  if (slot->lb && slot->server_count > 0) {
    int crc = 0;
    LG_ASLIST_LB *s = LgIChoose(slot, mshost, msserv, req.sncname != nullptr, req.entry != nullptr,
                                req.vhost_id, req.vhost_value, abuf, LG_ADDR_LEN, &crc);
    // An attach that failed for an SNC name ends the lookup with its code: a set result also skips
    // the group's own address. No error and no server means that none suited, and then that
    // address is tried.
    if (crc != 0) {
      result = crc;
    } else if (s != nullptr) {
      chosen = true;
      *req.port = PortOf(s->as.snrstr);
      // abuf holds the address LgIChoose settled on, which may come from the server's text and
      // differ from hadrstr.
      PutAddr(abuf);
      if (req.release != nullptr) LgICpy(req.release, req.release_size, slot->release);
      if (req.instance != nullptr) LgICpy(req.instance, req.instance_size, s->as.asname);
      if (req.lb != nullptr) *req.lb = 1;
      // A details lookup may get a server without an SNC name; sncname then stays empty without an
      // error.
      if (req.sncname != nullptr && s->snc_state == LG_SNC_KNOWN) PutSnc(s->snc);
      // A balanced choice uses up one logon, and at 0 the next lookup rereads the group. A group
      // answered by its own address is not counted here, so just its time limits it.
      --slot->logon_counter;
      if (req.entry != nullptr) {
        *req.entry = slot;
        // Being asked for its details counts as use, whether or not the entry is still within its
        // limits.
        slot->last_read = now;
      } else if (slot->logon_counter > 0 && now <= slot->first_read + slot->timeout) {
        // An entry that has just run out is not marked as used, so ChooseSlot may give up its slot
        // sooner.
        slot->last_read = now;
      } else if (slot->logon_counter <= 0) {
        LG_TRC(2, cU("%s: #logon (%d) reached, force reread (next time)\n"), fn, slot->logon_count);
      } else {
        LG_TRC(2, cU("%s: timeout (%d secs) expired, force reread (next time)\n"), fn,
               slot->timeout);
      }
      // Points into the slot's server array and is read for the trace below. After a balanced
      // choice slot stays the same, and the cleanup frees another one.
      lb_name = s->as.asname;
    }
  }

  // A name the fresh read cannot give comes from the group's outdated
  // entry when that one has it: the fresh slot goes and the old one answers.
  // Otherwise the old entry goes.
  auto FallBack = [&](bool usable) {
    // After a switch the caller must write port, address and release again, as slot now means
    // another entry. Either way fallback ends up as -1, so a second call within one lookup changes
    // nothing.
    if (usable) {
      LG_TRC_WARN(cU("%s: failed to read instance name for group %s from msg server (%s/%s), "
                     "fallback to lb cache, timeout %d ms"),
                  fn, req.group, sec, msserv, lg_lb_cache_timeout.load());
      // Freed before slot is moved on, since afterwards nothing here would point to the fresh
      // entry.
      LgIGroupFree(slot);
      slot = &lglist[fallback];
      if (slot->stale_since == 0) slot->stale_since = now;
    } else if (fallback >= 0) {
      LgIGroupFree(&lglist[fallback]);
    }
    fallback = -1;
    return usable;
  };
  // Reached when the group is not balanced, has no servers or has none that suited. The address
  // comes from the slot itself.
  if (!chosen && result == 0) {
    LG_MSCHKVHOST2_FN chk2 = lg_mschkvhost2.load();
    // A negative vhost_id means no check. If the check refuses the address, the fresh and the
    // outdated entry both go, so the next lookup asks the message server again.
    if (chk2 != nullptr && req.vhost_id >= 0 &&
        !chk2(slot->hadrstr, slot->snrstr, req.vhost_id, req.vhost_value)) {
      LgIErr(LGENOSERVER, cU(""), fn, __LINE__);
      LgIGroupFree(slot);
      if (fallback >= 0) LgIGroupFree(&lglist[fallback]);
      LgIDetach(detach_host, force);
      return LGENOSERVER;
    }
    if (req.sncname != nullptr) {
      // A failed attach is just traced here; the result of LgIGetSncname decides how the lookup
      // goes on.
      if (LgIAttach(mshost, msserv) != 0) LG_TRC(1, cU("%s: LgIAttach failed\n"), fn);
      ZOR_UC snc[LG_SNC_LEN + 1];
      const int src = LgIGetSncname(snc, slot->hadrstr, slot->snrstr);
      // The error is kept, but the steps below still fill in address, port and release beside it.
      if (src != 0) {
        LgIErr(LGENOSNCACTIVEG, req.group, fn, __LINE__);
        req.sncname[0] = 0;
        result = LGENOSNCACTIVEG;
      } else if (snc[0] != 0) {
        // Storing the name lets this entry serve as fallback after a later reread finds none. If
        // memory runs out the caller still gets the name; it is just not kept.
        if (LG_ASLIST_LB *e = Entry0(slot, LG_SNC_KNOWN)) {
          LgICpy(e->snc, LG_SNC_LEN + 1, snc);
          e->snc_state = LG_SNC_KNOWN;
        }
        PutSnc(snc);
      } else {
        // An empty name is not an error. The outdated entry is of use only if it has a known SNC
        // name; otherwise it is freed here.
        FallBack(fallback >= 0 && lglist[fallback].server_count > 0 &&
                 lglist[fallback].servers[0].snc_state == LG_SNC_KNOWN);
        // slot may be the outdated entry by now, so this reads the name from whichever entry
        // answers.
        if (slot->server_count > 0 && slot->servers[0].snc_state == LG_SNC_KNOWN)
          PutSnc(slot->servers[0].snc);
        force = 1;
      }
    }
    if (req.lb != nullptr) *req.lb = 0;
    *req.port = PortOf(slot->snrstr);
    // Written after the SNC step, so that address and SNC name come from the same entry even if
    // that step switched to the outdated one.
    PutAddr(slot->hadrstr);
    if (req.release != nullptr) LgICpy(req.release, req.release_size, slot->release);
    if (req.instance != nullptr && req.instance_size > 0) {
      // Zeroed first, because the results of the two ways are judged by the text alone: an empty
      // name means not found.
      ZOR_UC name[64] = {0};
      if (LG_MSGETNAME_FN hook = lg_msgetname.load()) {
        hook(slot->hadrstr, slot->snrstr, name, 64);
      } else {
        const ZOR_UC *got = nullptr;
        // Host and service are passed on only if the caller gave both; otherwise null stands for
        // each.
        if (LgIAdrPortToName(detach_host, own ? msserv : nullptr, slot->hadrstr, slot->snrstr,
                             &got) == 0 &&
            got != nullptr)
          LgICpyN(name, 64, got, 40);
      }
      if (name[0] != 0) {
        LgICpy(req.instance, req.instance_size, name);
        // The state applies to a newly made entry. One that the SNC step made above keeps its
        // known name and just gains the instance name.
        if (LG_ASLIST_LB *e = Entry0(slot, LG_SNC_UNREAD)) LgICpy(e->as.asname, 41, name);
      } else {
        // The outdated entry must have everything this lookup asks for: the instance name and, if
        // wanted, a known SNC name. Mixing two entries could pair one server's name with another's
        // address.
        const bool fb_named =
            fallback >= 0 && lglist[fallback].server_count > 0 &&
            lglist[fallback].servers[0].as.asname[0] != 0 &&
            (req.sncname == nullptr || lglist[fallback].servers[0].snc_state == LG_SNC_KNOWN);
        if (FallBack(fb_named)) {
          // What was written from the fresh entry is replaced as a whole, so the outputs describe
          // one server.
          if (req.sncname != nullptr) PutSnc(slot->servers[0].snc);
          *req.port = PortOf(slot->snrstr);
          PutAddr(slot->hadrstr);
          if (req.release != nullptr) LgICpy(req.release, req.release_size, slot->release);
        }
        // An instance name that cannot be had is no error: the output stays empty and a warning is
        // traced.
        if (slot->server_count > 0 && slot->servers[0].as.asname[0] != 0)
          LgICpy(req.instance, req.instance_size, slot->servers[0].as.asname);
        else
          LG_TRC_WARN(cU("%s: instance name for group %s (msg server %s/%s), requested but not "
                         "available"),
                      fn, req.group, sec, msserv);
        force = 1;
      }
    }
    // Set even if the SNC name failed, so an entry can come along with LGENOSNCACTIVEG.
    if (req.entry != nullptr && slot->used) *req.entry = slot;
  }

  // Judged after the last possible switch of entries. A refusal also takes back the entry pointer
  // set above.
  result = RefuseCut(result, __LINE__);
  LG_TRC(2, cU("%s: group=%s: addr=%s serv=%d release=%s\n"), fn, req.group, req.addr, *req.port,
         req.release != nullptr ? req.release : cU(""));
  if (lb_name != nullptr) LG_TRC(2, cU("%s: lb=ACTIVE name=%s\n"), fn, lb_name);
  if (req.sncname != nullptr) LG_TRC(2, cU("%s: sncname=%s\n"), fn, req.sncname);
  // The group's old entry goes once a fresh read replaced it.
  if (fallback >= 0 && &lglist[fallback] != slot) LgIGroupFree(&lglist[fallback]);
  // Comes last, since the instance name and SNC name steps may still need the connection.
  LgIDetach(detach_host, force);
  return result;
}

// For callers from outside the lock. Code already running under LgILocked, such as DetailsReq,
// calls LgIGroupReq directly.
int LgIGroupReqLocked(const LG_GROUP_REQ &req) {
  return LgILocked(cU("LgIGroup"), [&] { return LgIGroupReq(req); });
}

// For callers that already hold the lock. The request is filled by position, so its fields and
// these parameters must keep the same order.
int LgIGroupX(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
              int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
              int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size,
              LG_LIST_ENTRY **entry, int vhost_id, int vhost_value) {
  return LgIGroupReq({mshost, msserv, group, addr, addr_size, port, release, release_size, sncname,
                      sncname_size, lb, instance, instance_size, entry, vhost_id, vhost_value});
}

// The same request as LgIGroupX, but it takes the lock itself. An entry it hands out is a live
// cache slot, which another lookup may free once the lock is gone.
int LgIGroup(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
             int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
             int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size,
             LG_LIST_ENTRY **entry, int vhost_id, int vhost_value) {
  return LgIGroupReqLocked({mshost, msserv, group, addr, addr_size, port, release, release_size,
                            sncname, sncname_size, lb, instance, instance_size, entry, vhost_id,
                            vhost_value});
}

/* --------------------------------------------------------- the family */

namespace {

// If several arguments are null, the last one tested is named, so a missing port wins over a
// missing group. Host, service, release, lb and instance may be null and are not tested.
int Check(const ZOR_UC *group, bool snc_asked, const ZOR_UC *sncname, const ZOR_UC *addr,
          const uint16_t *port, const ZOR_UC *fn) {
  const ZOR_UC *bad = nullptr;
  if (group == nullptr) bad = cU("group = NULL");
  if (snc_asked && sncname == nullptr) bad = cU("sncname = NULL");
  if (addr == nullptr) bad = cU("addr = NULL");
  if (port == nullptr) bad = cU("port = NULL");
  if (bad == nullptr) return 0;
  LgIErrtxtSet(cU("%s"), bad);
  LgIErr(LGEINVAL, nullptr, fn, __LINE__);
  return LGEINVAL;
}

}  // namespace

// Has no size arguments, so the caller's buffers must hold 20 characters for the address, 16 for
// the release and 40 for the instance name. An address of 20 or more characters is refused with
// LGEINVAL.
int LgGroup(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
            uint16_t *port, ZOR_UC *release, unsigned char *lb, ZOR_UC *instance) {
  if (int rc = Check(group, false, nullptr, addr, port, cU("LgGroup"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = 20,
                            .port = port,
                            .release = release,
                            .release_size = 16,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = 40});
}

// For addresses longer than 19 characters, such as many IPv6 ones: the caller states the room of
// each text.
int LgGroupSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
               int addr_size, uint16_t *port, ZOR_UC *release, int release_size, unsigned char *lb,
               ZOR_UC *instance, int instance_size) {
  if (int rc = Check(group, false, nullptr, addr, port, cU("LgGroupSec"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = addr_size,
                            .port = port,
                            .release = release,
                            .release_size = release_size,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = instance_size});
}

// Needs a buffer of LG_SNC_LEN characters for the SNC name, besides the fixed rooms of LgGroup.
// Giving sncname is what makes the choice pass over servers without one.
int LgGroupSnc(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
               uint16_t *port, ZOR_UC *release, ZOR_UC *sncname, unsigned char *lb,
               ZOR_UC *instance) {
  if (int rc = Check(group, true, sncname, addr, port, cU("LgGroupSnc"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = 20,
                            .port = port,
                            .release = release,
                            .release_size = 16,
                            .sncname = sncname,
                            .sncname_size = LG_SNC_LEN,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = 40});
}

// Joins the caller's own sizes with a required SNC name. A name that does not fit its room fails
// the lookup, just as an address does.
int LgGroupSncSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                  int addr_size, uint16_t *port, ZOR_UC *release, int release_size, ZOR_UC *sncname,
                  int sncname_size, unsigned char *lb, ZOR_UC *instance, int instance_size) {
  if (int rc = Check(group, true, sncname, addr, port, cU("LgGroupSncSec"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = addr_size,
                            .port = port,
                            .release = release,
                            .release_size = release_size,
                            .sncname = sncname,
                            .sncname_size = sncname_size,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = instance_size});
}

// Restricts the answer to servers that the virtual host check accepts for this id and value.
// Entries are cached by id but not by value, so the check runs again on each choice.
int LgGroupV(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, int vhost_id,
             int vhost_value, ZOR_UC *addr, int addr_size, uint16_t *port, ZOR_UC *release,
             int release_size, unsigned char *lb, ZOR_UC *instance, int instance_size) {
  if (int rc = Check(group, false, nullptr, addr, port, cU("LgGroupV"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = addr_size,
                            .port = port,
                            .release = release,
                            .release_size = release_size,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = instance_size,
                            .vhost_id = vhost_id,
                            .vhost_value = vhost_value});
}

// A server must both pass the virtual host check and have an SNC name to be chosen.
int LgGroupSncV(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, int vhost_id,
                int vhost_value, ZOR_UC *addr, int addr_size, uint16_t *port, ZOR_UC *release,
                int release_size, ZOR_UC *sncname, int sncname_size, unsigned char *lb,
                ZOR_UC *instance, int instance_size) {
  if (int rc = Check(group, true, sncname, addr, port, cU("LgGroupSncV"))) return rc;
  return LgIGroupReqLocked({.mshost = mshost,
                            .msserv = msserv,
                            .group = group,
                            .addr = addr,
                            .addr_size = addr_size,
                            .port = port,
                            .release = release,
                            .release_size = release_size,
                            .sncname = sncname,
                            .sncname_size = sncname_size,
                            .lb = lb,
                            .instance = instance,
                            .instance_size = instance_size,
                            .vhost_id = vhost_id,
                            .vhost_value = vhost_value});
}

namespace {

// The entry handed out by the details lookups: a copy of the cache slot
// that answered, with its own strings and server array, in the calling
// thread's result slot. The cache slot itself is freed or replaced by any
// other thread's lookup, reread or free once the lock is released; the copy
// stays readable, also after the thread that looked up has ended, until a
// later details lookup reuses the result slot.
struct DetailsCopy {
  // Its pointers lead into the members below and not into the cache, so those members must not
  // change while a caller reads the entry.
  LG_LIST_ENTRY entry{};
  UcString mshost, msserv;
  std::vector<LG_ASLIST_LB> servers;
};
// MineOrNull picks the calling thread's result slot from here, so threads do not overwrite each
// other's copy.
ZorLasting<ZorResultStore<DetailsCopy>> gDetails;

// The request is taken by value because its entry pointer is turned to a local variable: the
// caller gets the copy and not the cache slot.
int DetailsReq(LG_GROUP_REQ req) {
  LG_LIST_ENTRY **out = req.entry;
  // Without a wish for the entry there is nothing to copy, and this is a plain lookup.
  if (out == nullptr) return LgIGroupReqLocked(req);
  LG_LIST_ENTRY *slot = nullptr;
  req.entry = &slot;
  *out = nullptr;
  // Lookup and copy run under one lock; between two locks another thread could free the slot.
  return LgILocked(cU("LgIGroup"), [&] {
    const int rc = LgIGroupReq(req);
    // No entry came back, so the caller's pointer stays null. With an entry the copy is made even
    // if rc is an error.
    if (slot == nullptr) return rc;
    try {
      // Having no result slot is treated like running out of memory and takes the same way out.
      DetailsCopy *mine = gDetails.value.MineOrNull();
      if (mine == nullptr) throw std::bad_alloc();
      DetailsCopy &copy = *mine;
      copy.mshost = slot->mshost != nullptr ? slot->mshost : cU("");
      copy.msserv = slot->msserv != nullptr ? slot->msserv : cU("");
      // A null array gives an empty range, whatever the count says.
      copy.servers.assign(slot->servers,
                          slot->servers + (slot->servers != nullptr ? slot->server_count : 0));
      // Copies the cache's own pointers too; the three lines after it turn them to the copies. The
      // strings and the vector are filled first, so their addresses no longer change.
      copy.entry = *slot;
      copy.entry.mshost = slot->mshost != nullptr ? copy.mshost.data() : nullptr;
      copy.entry.msserv = slot->msserv != nullptr ? copy.msserv.data() : nullptr;
      copy.entry.servers = copy.servers.empty() ? nullptr : copy.servers.data();
      // The caller reads the times as times of day.
      copy.entry.first_read = LgIWallOf(slot->first_read);
      copy.entry.last_read = LgIWallOf(slot->last_read);
      copy.entry.stale_since = LgIWallOf(slot->stale_since);
      *out = &copy.entry;
    } catch (const std::bad_alloc &) {
      // The caller's pointer is still null here, but address, port and the other outputs already
      // hold the answer of the lookup.
      LgIErr(LGENOMEM, nullptr, cU("LgIGroupX"), __LINE__);
      return LGENOMEM;
    }
    return rc;
  });
}

}  // namespace

int LgGroupDetails(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                   uint16_t *port, ZOR_UC *release, ZOR_UC *sncname, unsigned char *lb,
                   ZOR_UC *instance, LG_LIST_ENTRY **entry) {
  // The lookup itself cannot do without group, address and port.
  if (int rc = Check(group, false, nullptr, addr, port, cU("LgGroupDetails"))) return rc;
  // The SNC name is optional here and is looked up only if a buffer of LG_SNC_LEN characters is
  // given. The rooms of the other texts are those of LgGroup.
  return DetailsReq({.mshost = mshost,
                     .msserv = msserv,
                     .group = group,
                     .addr = addr,
                     .addr_size = 20,
                     .port = port,
                     .release = release,
                     .release_size = 16,
                     .sncname = sncname,
                     .sncname_size = LG_SNC_LEN,
                     .lb = lb,
                     .instance = instance,
                     .instance_size = 40,
                     .entry = entry});
}

int LgGroupDetailsSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, ZOR_UC *addr,
                      int addr_size, uint16_t *port, ZOR_UC *release, int release_size,
                      ZOR_UC *sncname, int sncname_size, unsigned char *lb, ZOR_UC *instance,
                      int instance_size, LG_LIST_ENTRY **entry) {
  if (int rc = Check(group, false, nullptr, addr, port, cU("LgGroupDetailsSec"))) return rc;
  // An earlier entry handed to this thread may be overwritten by this call, as the details lookups
  // share the result slots.
  return DetailsReq({.mshost = mshost,
                     .msserv = msserv,
                     .group = group,
                     .addr = addr,
                     .addr_size = addr_size,
                     .port = port,
                     .release = release,
                     .release_size = release_size,
                     .sncname = sncname,
                     .sncname_size = sncname_size,
                     .lb = lb,
                     .instance = instance,
                     .instance_size = instance_size,
                     .entry = entry});
}

// The caller must hold the lock, and d->entry points straight into the cache, so it must not be
// used after the lock is released.
int LgIGroupDetails(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group, LG_DETAILS *d,
                    ZOR_UC *sncname, int sncname_size) {
  return LgIGroupReq({.mshost = mshost,
                      .msserv = msserv,
                      .group = group,
                      .addr = d->addr,
                      .addr_size = static_cast<int>(std::size(d->addr)),
                      .port = &d->port,
                      .release = d->release,
                      .release_size = static_cast<int>(std::size(d->release)),
                      .sncname = sncname,
                      .sncname_size = sncname_size,
                      .lb = &d->lb,
                      .instance = d->instance,
                      .instance_size = static_cast<int>(std::size(d->instance)),
                      .entry = &d->entry});
}

// Gives the caller a newly allocated array of plain server records, which the caller then owns. A
// balanced group lists its own servers, another group the application servers of the message
// server.
int LgApplSrvList4Group(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group,
                        LG_ASLIST **list, int *count) {
  const ZOR_UC *fn = cU("LgApplSrvList4Group");
  const ZOR_UC *bad = nullptr;
  if (group == nullptr) bad = cU("group = NULL");
  if (list == nullptr) bad = cU("&aslist = NULL");
  if (count == nullptr) bad = cU("&ascount = NULL");
  if (bad != nullptr) {
    LgIErr(LGEINVAL, bad, fn, __LINE__);
    return LGEINVAL;
  }
  *list = nullptr;
  *count = 0;
  // Held until the records are copied, because for a balanced group src points into the cache
  // slot.
  return LgILocked(fn, [&] {
    LG_DETAILS d;
    // This is a full lookup: for a balanced group it chooses a server, lowers that server's
    // quality and uses up one logon of the entry.
    int rc = LgIGroupDetails(mshost, msserv, group, &d);
    if (rc != 0) return rc;
    const LG_LIST_ENTRY *e = d.entry;
    const LG_ASLIST *src = nullptr;
    size_t stride = sizeof(LG_ASLIST);
    int n = 0;
    LG_ASLIST *all = nullptr;
    // Without a balanced choice the slot holds no list of servers to give out, so the whole list
    // is read instead.
    if (e == nullptr || !d.lb) {
      rc = LgIApplSrvInfo(mshost, msserv, &all, &n, nullptr, nullptr);
      if (rc != 0) return rc;
      src = all;
    } else {
      src = &e->servers[0].as;
      // The plain record sits inside a larger one, so going from server to server takes the size
      // of the larger one.
      stride = sizeof(LG_ASLIST_LB);
      n = e->server_count;
    }
    // An empty list is reported as an error, so success means at least one server.
    if (n <= 0) {
      LgIErr(LGESRVNOTFOUND, group, fn, __LINE__);
      return LGESRVNOTFOUND;
    }
    auto *out = static_cast<LG_ASLIST *>(calloc(static_cast<size_t>(n), sizeof(LG_ASLIST)));
    if (out == nullptr) {
      LgIErrtxtSet(cU("calloc of %d servers"), n);
      LgIErr(LGENOMEM, nullptr, fn, __LINE__);
      return LGENOMEM;
    }
    // Copies just the plain part of each record; quality, delta and SNC name stay behind in the
    // cache.
    for (int i = 0; i < n; ++i)
      memcpy(&out[i], reinterpret_cast<const char *>(src) + stride * static_cast<size_t>(i),
             sizeof(LG_ASLIST));
    *list = out;
    *count = n;
    return 0;
  });
}

// A null host or service matches whatever the slot has. Finding nothing to free still returns 0.
int LgGroupFree(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *group) {
  const ZOR_UC *fn = cU("LgGroupFree");
  if (group == nullptr) {
    LgIErr(LGEINVAL, cU("group = NULL"), fn, __LINE__);
    return LGEINVAL;
  }
  uint16_t key = 0;
  // Resolved before the lock is taken, as it needs nothing from the cache.
  if (msserv != nullptr && NiServToNo(msserv, &key) != 0) {
    LgIErrtxtSet(cU("NiServToNo(%s) failed"), msserv);
    LgIErr(LGEINVAL, nullptr, fn, __LINE__);
    return LGEINVAL;
  }
  return LgILocked(fn, [&] {
    for (LG_LIST_ENTRY &s : lglist) {
      if (!s.used || strncmpUc(s.cname, group, LG_GROUP_NAME_LEN) != 0) continue;
      if (mshost != nullptr && (s.mshost == nullptr || strcmpUc(s.mshost, mshost) != 0)) continue;
      if (msserv != nullptr && s.servno != key) continue;
      // The slot is emptied outright, so the next lookup of this group has no outdated entry to
      // fall back on.
      LgIGroupFree(&s);
      break;
    }
    return 0;
  });
}

// Empties the whole cache. Until a group has been read again, a message server that cannot be
// reached means an error for its lookups, as the outdated entries are gone too.
int LgGroupReread(void) {
  return LgILocked(cU("LgGroupReread"), [&] {
    LG_TRC(2, cU("%s: reread forced\n"), cU("LgGroupReread"));
    for (LG_LIST_ENTRY &s : lglist)
      if (s.used) LgIGroupFree(&s);
    return 0;
  });
}
