// C-library wrappers with UTF-16 arguments: host, service and user
// look-ups, and XDR strings.
#include <netdb.h>
#include <pwd.h>
#include <rpc/xdr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/nlsui_clib.h"
#include "i18n/zoru16/nlsui_clibint.h"
#include "i18n/zoru16/u16.h"

namespace {

// Looks up hosts, services and users through the C library, hands the answers back as UTF-16
// records, and carries UTF-16 strings over XDR as UTF-8. A look-up converts its text arguments
// into stack buffers, calls the C function and gives the resulting entry to one of three
// converters (nlsuiIHostentToU16, servToU16, pwToU16). The converter copies text field by field
// into a static record and returns the entry inside it, whose pointers lead into that same record.
// A failure half way gives null but leaves the fields converted so far overwritten, so an earlier
// result from that record must not be used afterwards.
constexpr size_t MAX_HOSTNAME_LN = 256;
constexpr size_t MAX_ALIASES = 64;
constexpr size_t MAX_ADDRESSES = 64;
constexpr size_t MAX_IPADDR_LN = 16;
constexpr size_t MAX_SERVNAME_LN = 32;
constexpr size_t MAX_SERVPROTONAME_LN = 8;
constexpr size_t MAX_PWNAME_LN = 1024;
constexpr size_t MAX_PWPASSWD_LN = 1024;
constexpr size_t MAX_PWGECOS_LN = 1024;
constexpr size_t MAX_PWSHELL_LN = 1024;
constexpr size_t MAX_PWDIR_LN = 1025;

// All three host functions share one converter, so the report names gethostbynameU16 whichever of
// them was called. Trace level 0 silences the report, but errno is set regardless.
void tooMany(const char *sizeName, const char *arrayName, int line) {
  if (u16_trace_level.load() > 0)
    u16_array_short(sizeName, "gethostbynameU16", arrayName, NLSUI_CLIB_FILE, line);
  errno = ENAMETOOLONG;
}

// Copies a null-terminated list of names into slots of width units; false
// (reported) when there are more than slots - 1 or one does not convert.
template <size_t Slots, size_t Width>
bool copyNames(char **src, ZOR_UTF16 (&bufs)[Slots][Width], ZOR_UTF16 *(&ptrs)[Slots],
               const char *function, const char *sizeName, int line) {
  size_t n = 0;
  // A null src ends the loop at n = 0 and gives an empty list.
  for (; src && src[n]; ++n) {
    // The last slot is kept for the closing null: with 64 slots, n = 62 is still stored in the
    // 63rd slot and a further name at n = 63 fails.
    if (n >= Slots - 1) {
      if (u16_trace_level.load() > 0)
        u16_array_short("MAX_ALIASES", function, "aliases", NLSUI_CLIB_FILE, line);
      errno = ENAMETOOLONG;
      return false;
    }
    if (!nlsuiIResToU16(bufs[n], Width, src[n], line, function, "aliases", sizeName)) return false;
    ptrs[n] = bufs[n];
  }
  ptrs[n] = nullptr;
  return true;
}

// --------------------------------------------------------------- host entry

struct HostRecord {
  // The pointers in entry lead into the arrays below, so a plain copy of the record would still
  // point into the original.
  hostentU16 entry;
  ZOR_UTF16 name[MAX_HOSTNAME_LN];
  ZOR_UTF16 aliasBufs[MAX_ALIASES][MAX_HOSTNAME_LN];
  ZOR_UTF16 *aliases[MAX_ALIASES];
  char addrBufs[MAX_ADDRESSES][MAX_IPADDR_LN];
  char *addrs[MAX_ADDRESSES];
};
HostRecord g_host;

struct ServRecord {
  serventU16 entry;
  ZOR_UTF16 name[MAX_SERVNAME_LN];
  ZOR_UTF16 aliasBufs[MAX_ALIASES][MAX_SERVNAME_LN];
  ZOR_UTF16 *aliases[MAX_ALIASES];
  ZOR_UTF16 proto[MAX_SERVPROTONAME_LN];
};
// One record per function, so a result found by name survives a look-up by port.
ServRecord g_servByName, g_servByPort;

struct PwRecord {
  passwdU16 entry;
  ZOR_UTF16 name[MAX_PWNAME_LN];
  ZOR_UTF16 passwd[MAX_PWPASSWD_LN];
  ZOR_UTF16 gecos[MAX_PWGECOS_LN];
  ZOR_UTF16 dir[MAX_PWDIR_LN];
  ZOR_UTF16 shell[MAX_PWSHELL_LN];
};
PwRecord g_pwByName, g_pwByUid;

// A field into its buffer; a null field stays null. False: reported failure.
template <size_t Width>
bool field(const char *src, ZOR_UTF16 (&buf)[Width], ZOR_UTF16 **out, const char *function,
           const char *arrayName, const char *sizeName, int line) {
  if (!src) {
    *out = nullptr;
    return true;
  }
  if (!nlsuiIResToU16(buf, Width, src, line, function, arrayName, sizeName)) return false;
  *out = buf;
  return true;
}

serventU16 *servToU16(const struct servent *s, ServRecord *r, const char *function) {
  if (!s) return nullptr;
  // The checks run in order and stop at the first failure. The fixed numbers go out as the line of
  // the report and tell which field failed.
  if (!field(s->s_name, r->name, &r->entry.s_name, function, "s_name", "MAX_SERVNAME_LN", 2500) ||
      !copyNames(s->s_aliases, r->aliasBufs, r->aliases, function, "MAX_SERVNAME_LN", 2505) ||
      !field(s->s_proto, r->proto, &r->entry.s_proto, function, "s_proto", "MAX_SERVPROTONAME_LN",
             2510))
    return nullptr;
  // copyNames also succeeds for a null list, so the null is carried over here rather than turned
  // into an empty list.
  r->entry.s_aliases = s->s_aliases ? r->aliases : nullptr;
  r->entry.s_port = s->s_port;
  return &r->entry;
}

passwdU16 *pwToU16(const struct passwd *p, PwRecord *r, const char *function) {
  if (!p) return nullptr;
  passwdU16 &e = r->entry;
  if (!field(p->pw_name, r->name, &e.pw_name, function, "pw_name", "MAX_PWNAME_LN", 2600) ||
      !field(p->pw_passwd, r->passwd, &e.pw_passwd, function, "pw_passwd", "MAX_PWPASSWD_LN",
             2601) ||
      !field(p->pw_gecos, r->gecos, &e.pw_gecos, function, "pw_gecos", "MAX_PWGECOS_LN", 2602) ||
      !field(p->pw_dir, r->dir, &e.pw_dir, function, "pw_dir", "MAX_PWDIR_LN", 2603) ||
      !field(p->pw_shell, r->shell, &e.pw_shell, function, "pw_shell", "MAX_PWSHELL_LN", 2604))
    return nullptr;
  // The numeric ids are set only after every text has converted.
  e.pw_uid = p->pw_uid;
  e.pw_gid = p->pw_gid;
  return &e;
}

}  // namespace

hostentU16 *nlsuiIHostentToU16(const struct hostent *h) {
  if (!h) return nullptr;
  HostRecord &r = g_host;
  if (!field(h->h_name, r.name, &r.entry.h_name, "gethostbynameU16", "h_name", "MAX_HOSTNAME_LN",
             2400) ||
      !copyNames(h->h_aliases, r.aliasBufs, r.aliases, "gethostbynameU16", "MAX_HOSTNAME_LN", 2405))
    return nullptr;
  // This must come before the copy below, which writes h_length bytes into a 16-byte slot. A
  // negative length would turn into a huge size_t; 4 (IPv4) and 16 (IPv6) pass, 17 fails.
  if (h->h_length < 0 || static_cast<size_t>(h->h_length) > MAX_IPADDR_LN) {
    tooMany("MAX_IPADDR_LN", "h_addr_list", 2410);
    return nullptr;
  }
  size_t n = 0;
  for (; h->h_addr_list && h->h_addr_list[n]; ++n) {
    if (n >= MAX_ADDRESSES - 1) {
      tooMany("MAX_ADDRESSES", "h_addr_list", 2415);
      return nullptr;
    }
    // Addresses are raw bytes and are not converted. With 4-byte addresses the other 12 bytes of
    // the slot keep what an earlier call left there, so readers must go by h_length.
    std::memcpy(r.addrBufs[n], h->h_addr_list[n], static_cast<size_t>(h->h_length));
    r.addrs[n] = r.addrBufs[n];
  }
  r.addrs[n] = nullptr;
  r.entry.h_aliases = h->h_aliases ? r.aliases : nullptr;
  r.entry.h_addrtype = h->h_addrtype;
  r.entry.h_length = h->h_length;
  // Unlike h_aliases this is not null for a null source list; the caller then sees an empty list.
  r.entry.h_addr_list = r.addrs;
  return &r.entry;
}

hostentU16 *gethostbynameU16(const ZOR_UTF16 *name) {
  char buf[MAX_HOSTNAME_LN];
  const char *n = nullptr;
  if (name) {
    if (!nlsuiIArgToUtf8(buf, sizeof buf, name, 2390, "gethostbynameU16", "name",
                         "MAX_HOSTNAME_LN"))
      return nullptr;
    n = buf;
  }
  if (!n) return nullptr;
  return nlsuiIHostentToU16(gethostbyname(n));
}

hostentU16 *gethostbyaddrU16(const void *addr, socklen_t len, int type) {
  return nlsuiIHostentToU16(gethostbyaddr(addr, len, type));
}

// Each call moves on to the next host entry and overwrites g_host, so a loop must copy what it
// wants to keep.
hostentU16 *gethostentU16() { return nlsuiIHostentToU16(gethostent()); }

serventU16 *getservbynameU16(const ZOR_UTF16 *name, const ZOR_UTF16 *proto) {
  char nbuf[MAX_SERVNAME_LN], pbuf[MAX_SERVPROTONAME_LN];
  const char *n = nullptr, *p = nullptr;
  if (name) {
    if (!nlsuiIArgToUtf8(nbuf, sizeof nbuf, name, 2480, "getservbynameU16", "name",
                         "MAX_SERVNAME_LN"))
      return nullptr;
    n = nbuf;
  }
  if (proto) {
    if (!nlsuiIArgToUtf8(pbuf, sizeof pbuf, proto, 2485, "getservbynameU16", "proto",
                         "MAX_SERVPROTONAME_LN"))
      return nullptr;
    p = pbuf;
  }
  // A null name is refused here, while a null proto goes through and matches any protocol.
  if (!n) return nullptr;
  return servToU16(getservbyname(n, p), &g_servByName, "getservbynameU16");
}

serventU16 *getservbyportU16(int port, const ZOR_UTF16 *proto) {
  char pbuf[MAX_SERVPROTONAME_LN];
  const char *p = nullptr;
  if (proto) {
    if (!nlsuiIArgToUtf8(pbuf, sizeof pbuf, proto, 2490, "getservbyportU16", "proto",
                         "MAX_SERVPROTONAME_LN"))
      return nullptr;
    p = pbuf;
  }
  // The port goes to the C function unchanged, so the caller gives it in network order, for
  // example htons(80).
  return servToU16(getservbyport(port, p), &g_servByPort, "getservbyportU16");
}

passwdU16 *getpwnamU16(const ZOR_UTF16 *name) {
  char buf[MAX_PWNAME_LN];
  if (!name) return nullptr;
  if (!nlsuiIArgToUtf8(buf, sizeof buf, name, 2590, "getpwnamU16", "name", "MAX_PWNAME_LN"))
    return nullptr;
  return pwToU16(getpwnam(buf), &g_pwByName, "getpwnamU16");
}

passwdU16 *getpwuidU16(uid_t uid) { return pwToU16(getpwuid(uid), &g_pwByUid, "getpwuidU16"); }

// -------------------------------------------------------------------- XDR

int xdr_stringU16(XDR *xdrs, ZOR_UTF16 **str, unsigned int maxsize) {
  if (!xdrs || !str) return 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (!*str) return 0;
    size_t units = strlenU16(*str);
    // The test uses the worst case and not the real length: 5 units need a maxsize of 15 even when
    // the text is plain ASCII and takes 5 bytes.
    if (static_cast<size_t>(maxsize) < 3 * units) return 0;
    size_t bytes = 3 * units + 1;
    char *buf = static_cast<char *>(std::malloc(bytes));
    if (!buf) {
      u16_malloc_error("xdr_stringU16", NLSUI_CLIB_FILE, 2700);
      return 0;
    }
    // One unit gives at most 3 bytes, and a surrogate pair gives 4 for its two units, so 3 * units
    // + 1 holds any text with its terminator.
    U2sToUtf8s(buf, *str, bytes);
    int r = xdr_string(xdrs, &buf, maxsize);
    std::free(buf);
    return r;
  }
  if (xdrs->x_op != XDR_DECODE) return 0;
  // A null pointer makes xdr_string allocate the buffer itself; it is released by xdr_free at the
  // end.
  char *tmp = nullptr;
  if (!xdr_string(xdrs, &tmp, maxsize)) return 0;
  size_t bytes = std::strlen(tmp);
  int ok = 0;
  if (*str) {
    // The caller's buffer holds maxsize + 1 units; the text needs at most
    // bytes + 1, and bytes never exceeds maxsize.
    ptrdiff_t r = Utf8sToU2s(*str, tmp, bytes + 1);
    ok = r >= 0;
    if (!ok) {
      (*str)[0] = 0;
      u16_utf8conv_error(nullptr, tmp, bytes, NLSUI_CLIB_FILE, 2720, "xdr_stringU16");
    }
  } else {
    // No UTF-8 sequence gives more units than it has bytes (4 bytes give 2 units), so bytes + 1
    // units are enough.
    ZOR_UTF16 *out = static_cast<ZOR_UTF16 *>(std::malloc((bytes + 1) * sizeof(ZOR_UTF16)));
    if (!out) {
      u16_malloc_error("xdr_stringU16", NLSUI_CLIB_FILE, 2730);
    } else if (Utf8sToU2s(out, tmp, bytes + 1) < 0) {
      u16_utf8conv_error(nullptr, tmp, bytes, NLSUI_CLIB_FILE, 2735, "xdr_stringU16");
      // *str is still null here, so a failed call leaves the caller nothing to free.
      std::free(out);
    } else {
      *str = out;
      ok = 1;
    }
  }
  // Reached on success and on conversion failure alike, since tmp was allocated in both cases.
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_string), reinterpret_cast<char *>(&tmp));
  return ok;
}
