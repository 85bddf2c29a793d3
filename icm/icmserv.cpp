// Service definitions of the ICM listeners, certificate properties and the
// list of trusted reverse proxies.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "flat/pf.h"
#include "icm/icmint.h"
#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxpara_mt");

namespace {

// The numbers are identities stored in the table rows, not positions, so gaps and the unsorted
// order do no harm. VCLIENT exists under two keys because the service text and the SSL
// configuration text may both carry it.
enum ServiceKey {
  K_PROT = 0,
  K_PORT = 2,
  K_TIMEOUT = 3,
  K_PROCTIMEOUT = 4,
  K_EXTBIND = 5,
  K_HOST = 6,
  K_VCLIENT = 7,
  K_VHOSTIDX = 8,
  K_RIHOST = 9,
  K_RISERV = 10,
  K_SSLCONFIG = 11,
  K_ACLFILE = 12,
  K_ACTIVE = 15,
  K_TLS = 16,
  K_AUTHMECHANISMS = 17,
  K_AUTHUSERS = 18,
  K_MIN_RECEIVE_RATE = 50,
  K_MAX_RECEIVE_TIMEOUT = 51,
  K_CHECK_RECEIVE_RATE_AFTER = 52,
  K_CRED = 40,
  K_CACHESIZE = 41,
  K_LIFETIME = 42,
  K_SSL_VCLIENT = 43,
  K_CIPHERS = 44,
  K_SUBJECT = 31,
  K_ISSUER = 32,
};

// Values start null and stay null until IcmParseSubParam meets the key. The row count is part of
// the Table type, so adding a row here needs Table<19> changed as well, or the constructor no
// longer matches.
const ICM_PARSE_ENTRY kServiceKeys[] = {
    {K_PROT, cU("PROT"), nullptr},
    {K_PORT, cU("PORT"), nullptr},
    {K_TIMEOUT, cU("TIMEOUT"), nullptr},
    {K_PROCTIMEOUT, cU("PROCTIMEOUT"), nullptr},
    {K_EXTBIND, cU("EXTBIND"), nullptr},
    {K_HOST, cU("HOST"), nullptr},
    {K_VCLIENT, cU("VCLIENT"), nullptr},
    {K_VHOSTIDX, cU("VHOSTIDX"), nullptr},
    {K_RIHOST, cU("RIHOST"), nullptr},
    {K_RISERV, cU("RISERV"), nullptr},
    {K_SSLCONFIG, cU("SSLCONFIG"), nullptr},
    {K_ACLFILE, cU("ACLFILE"), nullptr},
    {K_ACTIVE, cU("ACTIVE"), nullptr},
    {K_TLS, cU("TLS"), nullptr},
    {K_AUTHMECHANISMS, cU("AUTHMECHANISMS"), nullptr},
    {K_AUTHUSERS, cU("AUTHUSERS"), nullptr},
    {K_MIN_RECEIVE_RATE, cU("MIN_RECEIVE_RATE"), nullptr},
    {K_MAX_RECEIVE_TIMEOUT, cU("MAX_RECEIVE_TIMEOUT"), nullptr},
    {K_CHECK_RECEIVE_RATE_AFTER, cU("CHECK_RECEIVE_RATE_AFTER"), nullptr},
};
const ICM_PARSE_ENTRY kSslKeys[] = {
    {K_CRED, cU("CRED"), nullptr},         {K_CACHESIZE, cU("CACHESIZE"), nullptr},
    {K_LIFETIME, cU("LIFETIME"), nullptr}, {K_SSL_VCLIENT, cU("VCLIENT"), nullptr},
    {K_CIPHERS, cU("CIPHERS"), nullptr},
};
const ICM_PARSE_ENTRY kCertKeys[] = {{K_SUBJECT, cU("SUBJECT"), nullptr},
                                     {K_ISSUER, cU("ISSUER"), nullptr}};

// A parse table over a copy of a constant template; its values are freed
// when it goes.
template <size_t N>
struct Table {
  // tab points into this array, which is why copying is deleted: a copy would refer to the other
  // object's rows, and both would free the same values.
  ICM_PARSE_ENTRY entries[N];
  ICM_PARSE_TAB tab;
  explicit Table(const ICM_PARSE_ENTRY (&keys)[N]) : tab{entries, static_cast<int>(N)} {
    for (size_t i = 0; i < N; i++) entries[i] = keys[i];
  }
  ~Table() { IcmFreeParseTab(&tab); }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  // Null means the key was not given, while "KEY=" yields an empty text. The pointer belongs to
  // the table, so whatever must outlive the table has to be copied.
  const ZOR_UC *Get(int key) const { return IcmGetSubParam(&tab, key); }
  // The value when it is not empty, else null.
  const ZOR_UC *GetFilled(int key) const {
    const ZOR_UC *v = Get(key);
    return v != nullptr && *v != 0 ? v : nullptr;
  }
};

bool EqualNoCase(const ZOR_UC *a, const ZOR_UC *b) {
  for (; *a && *b; a++, b++)
    if (tolowerUc(*a) != tolowerUc(*b)) return false;
  return *a == *b;
}

const ZOR_UC *Show(const ZOR_UC *s) { return s != nullptr ? s : cU(""); }

// Only an absent or empty text takes the fallback. A number outside 0 to 2 is logged and becomes
// 1, even if the fallback is 0 or 2.
int VerifyClient(const ZOR_UC *text, int fallback) {
  if (text == nullptr || *text == 0) return fallback;
  int v = IcmIAtoi(text);
  if (v < 0 || v > 2) {
    DPTRCERR_IN(kIcmModule, tf, cU("Illegal value for verify_client: %d"), v);
    return 1;
  }
  return v;
}

// The decimal number after "<word> =" somewhere in step, times 1024.
// 0 found, 1 the word is missing, 2 no '=' after it, 3 out of range.
int RateValue(const IcmUcString &step, const ZOR_UC *word, long long *value) {
  size_t at = step.find(word);
  if (at == IcmUcString::npos) return 1;
  const ZOR_UC *p = step.c_str() + at + strlenUc(word);
  while (isspaceUc(*p)) p++;
  if (*p != '=') return 2;
  // Multiplying in long long keeps the range test exact: 2097151 gives 2147482624 and passes,
  // 2097152 gives 2147483648 and returns 3. *value stays untouched on a nonzero result.
  long long v = static_cast<long long>(IcmIAtoi(p + 1)) * 1024;
  if (v > INT_MAX || v < INT_MIN) return 3;
  *value = v;
  return 0;
}

// Fills up to three steps separated by ';'. For "min_rate=1;from_size=100 min_rate=5" slot 0 gets
// from_size 0 and min_rate 1024, slot 1 gets 102400 and 5120. A bad step is logged, zeroed and
// ends the parse, but the steps before it stay in force, and the caller is not told.
void ParseReceiveRate(const ZOR_UC *text, ICM_SERVICE_DEF *def) {
  IcmUcString rest(text);
  for (int i = 0;; i++) {
    size_t semi = rest.find(static_cast<ZOR_UC>(';'));
    IcmUcString step = rest.substr(0, semi);
    // A fourth step is refused before it is read, and the three stored ones are kept. A trailing
    // ';' counts as the start of another step.
    if (i == 3) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: too many sub-parameters of type (from_size, min_rate)\n"),
                  cU("IcmParseService"));
      return;
    }
    long long from = 0, rate = 0;
    int rc = RateValue(step, cU("from_size"), &from);
    bool ok = false;
    // The first step may omit from_size, since it starts at 0 in any case; later steps must give
    // it.
    if (rc == 1 && i > 0) {
      DPTRCERR_IN(kIcmModule, tf, cU("Missing sub parameter 'from_size' in MIN_RECEIVE_RATE"));
    } else if (rc == 2) {
      DPTRCERR_IN(kIcmModule, tf, cU("Missing '=' after 'from_size' in MIN_RECEIVE_RATE"));
    } else if (rc == 3) {
      DPTRCERR_IN(kIcmModule, tf, cU("Parameter from_size out of range in MIN_RECEIVE_RATE"));
    } else {
      if (i == 0 && from != 0) {
        DPTRCERR_IN(kIcmModule, tf, cU("Parameter from_size[0] is NOT 0, manually set to 0"));
        from = 0;
      }
      rc = RateValue(step, cU("min_rate"), &rate);
      if (rc == 1)
        DPTRCERR_IN(kIcmModule, tf, cU("Missing sub parameter 'min_rate' in MIN_RECEIVE_RATE"));
      else if (rc == 2)
        DPTRCERR_IN(kIcmModule, tf, cU("Missing '=' after 'min_rate' in MIN_RECEIVE_RATE"));
      else if (rc == 3 || rate < 0)
        DPTRCERR_IN(kIcmModule, tf, cU("Parameter min_rate < 0 in MIN_RECEIVE_RATE"));
      else
        ok = true;
    }
    if (!ok) {
      def->from_size[i] = def->min_rate[i] = 0;
      return;
    }
    def->from_size[i] = static_cast<int>(from);
    def->min_rate[i] = static_cast<int>(rate);
    if (semi == IcmUcString::npos) return;
    rest.erase(0, semi + 1);
  }
}

// Zeroes everything, then puts in the defaults that are not zero. Old pointers are overwritten,
// not freed, so strings the definition owns must have been released before.
void ResetDef(ICM_SERVICE_DEF *def) {
  *def = ICM_SERVICE_DEF{};
  def->protocol = -1;
  def->timeout = -1;
  def->proc_timeout = -1;
  def->active = 1;
  def->verify_client = 1;
  def->ssl_cache_size = -1;
  def->ssl_lifetime = -1;
}

// Heap copy of an optional text; false when memory is short.
bool Dup(const ZOR_UC *text, ZOR_UC **out) {
  *out = nullptr;
  if (text == nullptr) return true;
  *out = strdupUc(text);
  return *out != nullptr;
}

// The writer of IcmPrintServiceParam (may throw std::bad_alloc).
const ZOR_UC *PrintService(ZOR_UC *buffer, size_t size, const ICM_SERVICE_DEF *def);

}  // namespace

void IcmResetServiceDef(ICM_SERVICE_DEF *def) {
  if (def != nullptr) ResetDef(def);
}

// The definition must have been reset or parsed before, since its pointers are freed as they
// stand. free accepts null pointers, and the reset afterwards makes a second call harmless.
void IcmFreeServiceDef(ICM_SERVICE_DEF *def) {
  if (def == nullptr) return;
  for (ZOR_UC *s : {def->host, def->port, def->ssl_config, def->cred, def->ciphers, def->ri_host,
                    def->ri_serv, def->acl_file, def->auth_mechanisms, def->auth_users})
    std::free(s);
  ResetDef(def);
}

// Builds the definition in the local d and assigns it to *def only on success, so a failed parse
// leaves the caller's definition as it was. Strings *def already owns are not freed here. On
// success the caller owns the new ones and releases them with IcmFreeServiceDef.
int IcmParseService(const ZOR_UC *parameterName, const ZOR_UC *value, const ZOR_UC *defaultHost,
                    int defaultTimeout, int defaultVClient, int defaultVClientSmtp,
                    ICM_SERVICE_DEF *def) try {
  static const ZOR_UC *const fn = cU("IcmParseService");
  if (value == nullptr || *value == 0 || def == nullptr) return ICM_EINVAL;
  Table<19> service(kServiceKeys);
  int rc = IcmParseSubParam(&service.tab, value, ',');
  if (rc != ICM_OK) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: IcmParseSubParam failed for %s(rc=%d)"), fn,
                Show(parameterName), rc);
    return rc;
  }
  const ZOR_UC *prot = service.Get(K_PROT), *port = service.Get(K_PORT);
  if (prot == nullptr || port == nullptr) {
    if (parameterName != nullptr)
      DPTRCERR_IN(kIcmModule, tf, cU("%s: protname or port is NULL for \"%s\""), fn, parameterName);
    return ICM_EINVAL;
  }
  ICM_SERVICE_DEF d;
  ResetDef(&d);
  // Names are matched exactly, so "http" is rejected where "HTTP" is accepted.
  d.protocol = IcmStringToProtocol(prot);
  if (d.protocol == ICM_PROT_NONE) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: illegal protocol: %s\n"), fn, prot);
    return ICM_EINVAL;
  }
  bool smtp = d.protocol == ICM_PROT_SMTP;
  int timeout = defaultTimeout;
  if (service.Get(K_TIMEOUT) != nullptr) timeout = IcmIAtoi(service.Get(K_TIMEOUT));
  // With PROCTIMEOUT given, both values are taken as they are. Without it, TIMEOUT serves as the
  // processing timeout and the other is capped at 60: 300 gives proc_timeout 300 and timeout 60,
  // while 30 gives 30 for both.
  if (service.Get(K_PROCTIMEOUT) != nullptr) {
    d.timeout = timeout;
    d.proc_timeout = IcmIAtoi(service.Get(K_PROCTIMEOUT));
  } else {
    d.proc_timeout = timeout;
    d.timeout = timeout > 60 ? 60 : timeout;
  }
  // Presence decides here, not the number: a non-empty value sets the flag, and rev_invoke needs
  // both RIHOST and RISERV.
  d.ext_bind = service.GetFilled(K_EXTBIND) != nullptr;
  d.rev_invoke = service.GetFilled(K_RIHOST) != nullptr && service.GetFilled(K_RISERV) != nullptr;
  d.verify_client =
      VerifyClient(service.Get(K_VCLIENT), smtp ? defaultVClientSmtp : defaultVClient);

  // Declared outside the branch because CRED and CIPHERS are still read when the strings are
  // copied. Without SSLCONFIG its values remain null, and so do those copies.
  Table<5> ssl(kSslKeys);
  const ZOR_UC *ssl_config = service.Get(K_SSLCONFIG);
  if (ssl_config != nullptr) {
    DPTRC(2, tf, cU("%s: SSLCONFIG specified with value: %s\n"), fn, ssl_config);
    ZOR_UC name[ICM_SSLCONFIG_NAME_SIZE];
    // A cut name would read another parameter: refuse it.
    if (snprintf_sUc(name, ICM_SSLCONFIG_NAME_SIZE, cU("icm/%s"), ssl_config) >=
        ICM_SSLCONFIG_NAME_SIZE) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: SSLCONFIG value too long: %s"), fn, ssl_config);
      return ICM_EINVAL;
    }
    // SSLCONFIG names another parameter that holds the SSL settings: SSLCONFIG=ssl_config_0 reads
    // icm/ssl_config_0. A missing or empty one fails the whole service.
    const ZOR_UC *ssl_text = zorgparam(name);
    if (ssl_text == nullptr || *ssl_text == 0) {
      if (parameterName != nullptr)
        DPTRCERR_IN(kIcmModule, tf,
                    cU("Parameter \"%s\" not configured, but used in parameter\"%s\""), name,
                    parameterName);
      return ICM_EINVAL;
    }
    rc = IcmParseSubParam(&ssl.tab, ssl_text, ',');
    if (rc != ICM_OK) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: IcmParseSubParam failed for %s(rc=%d)"), fn, name, rc);
      return rc;
    }
    if (ssl.Get(K_CRED) == nullptr) {
      DPTRCERR_IN(kIcmModule, tf, cU("Argument \"CRED\" not specified with %s"), name);
      return ICM_EINVAL;
    }
    if (ssl.Get(K_CACHESIZE) != nullptr) d.ssl_cache_size = IcmIAtoi(ssl.Get(K_CACHESIZE));
    if (ssl.Get(K_LIFETIME) != nullptr) d.ssl_lifetime = IcmIAtoi(ssl.Get(K_LIFETIME));
    // The value found so far is the fallback, so VCLIENT here overrides the one from the service
    // text only if it is filled.
    d.verify_client = VerifyClient(ssl.Get(K_SSL_VCLIENT), d.verify_client);
  }
  const ZOR_UC *active = service.Get(K_ACTIVE);
  // A service is active unless told otherwise: only a value starting with '0', or "false" in any
  // case, turns it off, and an empty one leaves it on.
  d.active = !(active != nullptr && (active[0] == '0' || EqualNoCase(active, cU("false"))));
  // -1 records that no index was given, and PrintService then leaves the key out.
  d.vhost_idx = service.Get(K_VHOSTIDX) != nullptr ? IcmIAtoi(service.Get(K_VHOSTIDX)) : -1;
  if (service.GetFilled(K_MIN_RECEIVE_RATE) != nullptr)
    ParseReceiveRate(service.Get(K_MIN_RECEIVE_RATE), &d);
  const ZOR_UC *v = service.GetFilled(K_MAX_RECEIVE_TIMEOUT);
  d.max_receive_timeout = v != nullptr ? IcmIAtoi(v) : 0;
  v = service.GetFilled(K_CHECK_RECEIVE_RATE_AFTER);
  d.check_rate_after = v != nullptr ? IcmIAtoi(v) : 5;
  if (smtp) {
    // Only SMTP reads TLS. Any number but 1 and 2 becomes 0, which PrintService treats as no TLS.
    int tls = service.Get(K_TLS) != nullptr ? IcmIAtoi(service.Get(K_TLS)) : 0;
    d.tls = tls == 1 || tls == 2 ? tls : 0;
  }
  const ZOR_UC *host = service.Get(K_HOST);
  // Remembered because d.host may hold the default, which PrintService leaves out.
  d.host_given = host != nullptr;
  // The table values are freed on return, so everything kept is copied now. The chain stops at the
  // first failed copy; pointers not reached are still null from ResetDef, so IcmFreeServiceDef can
  // release a partly filled d. Copying comes last because an exception after it would leave the
  // copies without an owner.
  bool copied = Dup(host != nullptr ? host : defaultHost, &d.host) && Dup(port, &d.port) &&
                Dup(ssl_config, &d.ssl_config) && Dup(ssl.Get(K_CRED), &d.cred) &&
                Dup(ssl.GetFilled(K_CIPHERS), &d.ciphers) &&
                Dup(service.Get(K_RIHOST), &d.ri_host) && Dup(service.Get(K_RISERV), &d.ri_serv) &&
                Dup(service.GetFilled(K_ACLFILE), &d.acl_file) &&
                (!smtp || (Dup(service.GetFilled(K_AUTHMECHANISMS), &d.auth_mechanisms) &&
                           Dup(service.GetFilled(K_AUTHUSERS), &d.auth_users)));
  if (!copied) {
    IcmFreeServiceDef(&d);
    return ICM_ENOMEM;
  }
  *def = d;
  return ICM_OK;
} catch (const std::bad_alloc &) {
  return ICM_ENOMEM;
}

// The buffer is emptied first, so a null definition, a text that does not fit and a lack of memory
// all give the empty text and not a cut one. Callers cannot tell these cases apart.
const ZOR_UC *IcmPrintServiceParam(ZOR_UC *buffer, size_t size, const ICM_SERVICE_DEF *def) {
  if (buffer == nullptr || size == 0) return cU("");
  buffer[0] = 0;
  if (def == nullptr) return buffer;
  try {
    return PrintService(buffer, size, def);
  } catch (const std::bad_alloc &) {
    return buffer;
  }
}

namespace {

// Collects the text in out and copies it only when it fits whole. Keys are spelled as
// IcmParseService reads them; cred, ciphers, cache size and lifetime are not printed. Keys after
// PORT bring their own leading comma, so optional parts can be left out freely.
const ZOR_UC *PrintService(ZOR_UC *buffer, size_t size, const ICM_SERVICE_DEF *def) {
  IcmUcString out;
  ZOR_UC num[64];
  auto add_num = [&](const ZOR_UC *key, int n) {
    snprintf_sUc(num, 64, cU("%d"), n);
    out += key;
    out += num;
  };
  auto add_text = [&](const ZOR_UC *key, const ZOR_UC *text) {
    out += key;
    out += Show(text);
  };
  if (def->host_given) {
    add_text(cU("HOST="), def->host);
    out += ',';
  }
  add_text(cU("PORT="), def->port);
  add_text(cU(",PROT="), IcmProtocolToString(def->protocol));
  add_num(cU(",TIMEOUT="), def->timeout);
  add_num(cU(",PROCTIMEOUT="), def->proc_timeout);
  if (def->vhost_idx != -1) add_num(cU(",VHOSTIDX="), def->vhost_idx);
  if (!def->active) out += cU(",ACTIVE=FALSE");
  if (def->ext_bind) out += cU(",EXTBIND=1");
  if (def->rev_invoke) {
    add_text(cU(",RIHOST="), def->ri_host);
    add_text(cU(",RISERV="), def->ri_serv);
  }
  // SMTP joins the SSL protocols once its tls is not 0; VCLIENT and SSLCONFIG are printed for
  // these alone.
  bool smtp_tls = def->protocol == ICM_PROT_SMTP && def->tls != 0;
  bool ssl = def->protocol == ICM_PROT_HTTPS || def->protocol == ICM_PROT_P4SEC ||
             def->protocol == ICM_PROT_IIOPSEC || smtp_tls;
  if (ssl) add_num(cU(",VCLIENT="), def->verify_client);
  if (smtp_tls) add_num(cU(",TLS="), def->tls);
  if (ssl && def->ssl_config != nullptr && *def->ssl_config)
    add_text(cU(",SSLCONFIG="), def->ssl_config);
  if (def->acl_file != nullptr && *def->acl_file) add_text(cU(",ACLFILE="), def->acl_file);
  if (def->auth_mechanisms != nullptr && *def->auth_mechanisms)
    add_text(cU(",AUTHMECHANISMS="), def->auth_mechanisms);
  if (def->auth_users != nullptr && *def->auth_users) add_text(cU(",AUTHUSERS="), def->auth_users);
  if (def->min_rate[0] > 0) {
    enum { kRateValueMax = 254 };
    ZOR_UC rate[kRateValueMax + 1];
    size_t n = 0;
    bool fits = true;
    for (int i = 0; i < 3 && fits; i++) {
      // An unused slot ends the list. The first from_size is exempt because the parser forces it
      // to 0. Dividing by 1024 restores the configured unit: min_rate 5120 and from_size 102400
      // print as ";min_rate=5 from_size=100".
      if (i > 0 && (def->min_rate[i] <= 0 || def->from_size[i] <= 0)) break;
      int w =
          snprintf_sUc(rate + n, sizeof rate / sizeof rate[0] - n,
                       i == 0 ? cU("min_rate=%d from_size=%d") : cU(";min_rate=%d from_size=%d"),
                       def->min_rate[i] / 1024, def->from_size[i] / 1024);
      fits = w >= 0 && n + static_cast<size_t>(w) < sizeof rate / sizeof rate[0];
      if (fits) n += static_cast<size_t>(w);
    }
    if (fits) {
      int w = snprintf_sUc(rate + n, sizeof rate / sizeof rate[0] - n,
                           cU(",CHECK_RECEIVE_RATE_AFTER=%d"), def->check_rate_after);
      fits = w >= 0 && n + static_cast<size_t>(w) < sizeof rate / sizeof rate[0];
    }
    if (!fits) return buffer;
    out += cU(",MIN_RECEIVE_RATE=");
    out += rate;
  }
  if (def->max_receive_timeout > 0) add_num(cU(",MAX_RECEIVE_TIMEOUT="), def->max_receive_timeout);
  if (out.size() + 1 > size) return buffer;
  strcpy_sUc(buffer, size, out.c_str());
  return buffer;
}

// A value without one pair of enclosing double quotes.
IcmUcString Unquoted(const ZOR_UC *v) {
  // The length test below keeps a lone quote from being taken as both ends; it is returned
  // unchanged.
  size_t n = strlenUc(v);
  if (n >= 2 && v[0] == '"' && v[n - 1] == '"') return IcmUcString(v + 1, n - 2);
  return IcmUcString(v, n);
}

}  // namespace

// Reads an entry such as SUBJECT="CN=a, O=b",ISSUER="CN=c". The quotes keep the comma inside the
// subject from splitting it, and since IcmParseSubParam leaves them in the value, Unquoted strips
// them. subject and issuer are written only after the checks have passed.
int IcmParseCertificateProperties(const ZOR_UC *listName, const ZOR_UC *text,
                                  ZOR_UC subject[ICM_CERT_NAME_SIZE],
                                  ZOR_UC issuer[ICM_CERT_NAME_SIZE]) {
  static const ZOR_UC *const fn = cU("IcmParseCertificateProperties");
  if (subject == nullptr || issuer == nullptr) return ICM_EINVAL;
  Table<2> cert(kCertKeys);
  int rc = IcmParseSubParam(&cert.tab, text, ',');
  if (rc != ICM_OK) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: IcmParseSubParam failed for %s(rc=%d)\n"), fn, Show(text),
                rc);
    return rc;
  }
  if (cert.Get(K_SUBJECT) == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: SUBJECT is missing in %s\n"), fn, Show(listName));
    return ICM_EINVAL;
  }
  if (cert.Get(K_ISSUER) == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ISSUER is missing in %s\n"), fn, Show(listName));
    return ICM_EINVAL;
  }
  IcmUcString s = Unquoted(cert.Get(K_SUBJECT)), i = Unquoted(cert.Get(K_ISSUER));
  // A cut name could match another certificate: refuse what does not fit.
  if (s.size() >= ICM_CERT_NAME_SIZE || i.size() >= ICM_CERT_NAME_SIZE) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: SUBJECT or ISSUER too long in %s\n"), fn, Show(listName));
    return ICM_EINVAL;
  }
  strcpy_sUc(subject, ICM_CERT_NAME_SIZE, s.c_str());
  strcpy_sUc(issuer, ICM_CERT_NAME_SIZE, i.c_str());
  return ICM_OK;
}

// entries is a null-terminated array, and a null one gives an empty list. On a parse error the
// good entries before it stay in *list and the error code is returned, so the caller has to
// release the block with free in that case too.
int IcmParseTrustedReverseProxies(const ZOR_UC *listName, ZOR_UC **entries,
                                  ICM_TRUSTED_PROXY **list) {
  if (list == nullptr) return ICM_EINVAL;
  *list = nullptr;
  size_t count = 0;
  while (entries != nullptr && entries[count] != nullptr) count++;
  // One record more than needed, zeroed by calloc, closes the list.
  auto *records =
      static_cast<ICM_TRUSTED_PROXY *>(std::calloc(count + 1, sizeof(ICM_TRUSTED_PROXY)));
  if (records == nullptr) return ICM_ENOMEM;
  *list = records;
  for (size_t i = 0; i < count; i++) {
    int rc =
        IcmParseCertificateProperties(listName, entries[i], records[i].subject, records[i].issuer);
    if (rc != ICM_OK) {
      records[i] = ICM_TRUSTED_PROXY{};  // the list stays closed after the good entries
      return rc;
    }
    DPTRC(2, tf, cU("%s: Trusted reverse proxy added! SUBJECT=\"%s\", ISSUER=\"%s\"\n"),
          cU("IcmParseTrustedReverseProxies"), records[i].subject, records[i].issuer);
  }
  return ICM_OK;
}

// Splits the text at line feeds, dropping empty lines, and passes the pieces on as a
// null-terminated array. A null or empty text gives a list with just its closing record.
int IcmParseTrustedReverseProxies2(const ZOR_UC *listName, const ZOR_UC *text,
                                   ICM_TRUSTED_PROXY **list) try {
  if (list == nullptr) return ICM_EINVAL;
  std::vector<IcmUcString> pieces;
  for (const ZOR_UC *p = text; p != nullptr && *p;) {
    const ZOR_UC *end = strchrUc(p, '\n');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlenUc(p);
    if (n > 0) pieces.emplace_back(p, n);
    p = end != nullptr ? end + 1 : nullptr;
    if (pieces.size() > ICM_MAX_TRUSTED_PROXIES) {
      *list = nullptr;
      DPTRCERR_IN(kIcmModule, tf, cU("%s - Too many trusted proxies\n"), Show(listName));
      return ICM_EINVAL;
    }
  }
  std::vector<ZOR_UC *> entries;
  // The addresses are taken once pieces is complete, since growing the vector could move the
  // strings and their characters.
  for (IcmUcString &piece : pieces) entries.push_back(piece.data());
  entries.push_back(nullptr);
  return IcmParseTrustedReverseProxies(listName, entries.data(), list);
} catch (const std::bad_alloc &) {
  return ICM_ENOMEM;
}
