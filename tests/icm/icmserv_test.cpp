// Sub-parameters, service definitions (vectors and parse-print-parse round
// trips over generated definitions), certificate properties and trusted
// proxies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "tests/icm/icm_fakeprofile.h"
#include "tests/icm/icm_testutil.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

namespace {

using icmtest::FakeProfile;
using icmtest::TraceCapture;

// A definition parsed from narrow text, freed at the end.
struct Parsed {
  ICM_SERVICE_DEF def{};
  int rc;
  Parsed(const std::string &value, int default_timeout = 90, int vclient = 0,
         int vclient_smtp = 0) {
    // Runs on the zeroed definition before anything is parsed, and the destructor runs whatever rc
    // says. Freeing must therefore cope with an empty definition and with one whose parsing
    // failed.
    IcmFreeServiceDef(&def);
    rc = IcmParseService(cU("icm/server_port_0"), Widen(value).c_str(), cU("defhost"),
                         default_timeout, vclient, vclient_smtp, &def);
  }
  ~Parsed() { IcmFreeServiceDef(&def); }
  // Goes through a buffer of 1024 characters; a longer definition would come back as an empty
  // text.
  std::string Print() const {
    ZOR_UC buf[1024];
    return Narrow(IcmPrintServiceParam(buf, 1024, &def));
  }
};

TEST(IcmSubParam, ScannerRules) {
  // The parser finds an attribute by its name and puts the value in the third field; callers then
  // ask for it by number.
  ICM_PARSE_ENTRY entries[] = {
      {1, cU("A"), nullptr}, {2, cU("B"), nullptr}, {3, cU("LONG NAME"), nullptr}};
  ICM_PARSE_TAB tab{entries, 3};
  TraceCapture trace(1);
  // Covers the scanner's rules in one text: blanks around names and values are dropped, parts
  // without '=' are skipped, and an unknown name is traced by its value. None of this makes the
  // call fail.
  ASSERT_EQ(
      IcmParseSubParam(&tab, cU("  A = x\\y  , junk, B=\"p,q\" r ,C=1,A=z,LONG NAME =v,tail"), ','),
      ICM_OK);
  EXPECT_EQ(Narrow(IcmGetSubParam(&tab, 1)), "z");          // the later attribute wins
  EXPECT_EQ(Narrow(IcmGetSubParam(&tab, 2)), "\"p,q\" r");  // quotes keep the separator and stay
  EXPECT_EQ(Narrow(IcmGetSubParam(&tab, 3)), "v");
  std::string t = trace.Text();
  EXPECT_NE(t.find("skip incomplete attribute \"junk\""), std::string::npos) << t;
  EXPECT_NE(t.find("unknown subparam \"1\""), std::string::npos) << t;  // C's value
  EXPECT_NE(t.find(LocatedText(
                "for parameter:   A = x\\y  , junk, B=\"p,q\" r ,C=1,A=z,LONG NAME =v,tail",
                "icxxpara_mt")),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("skip incomplete attribute \"tail\""), std::string::npos) << t;
  // Empty and null texts are refused and leave the earlier values in place, as the print below
  // shows.
  EXPECT_EQ(IcmParseSubParam(&tab, cU(""), ','), ICM_EINVAL);
  EXPECT_EQ(IcmParseSubParam(&tab, nullptr, ','), ICM_EINVAL);

  ZOR_UC buf[64];
  size_t len = 99;
  ASSERT_EQ(IcmPrintSubParam(&tab, ';', 64, 0, buf, &len), ICM_OK);
  EXPECT_EQ(Narrow(buf), "A=z;B=\"p,q\" r;LONG NAME=v");
  // 3 + 9 + 11 characters and two separators; the terminator is not counted.
  EXPECT_EQ(len, 25u);
  // 10 characters cannot hold the 25, so the buffer is emptied and the length set to 0.
  EXPECT_EQ(IcmPrintSubParam(&tab, ';', 10, 0, buf, &len), ICM_EINVAL);
  EXPECT_EQ(Narrow(buf), "");
  EXPECT_EQ(len, 0u);

  ICM_PARSE_TAB *copy = nullptr;
  ASSERT_EQ(IcmCopyParseTab(&tab, &copy), ICM_OK);
  // The copy has values of its own: freeing the original empties that one only.
  IcmFreeParseTab(&tab);
  EXPECT_EQ(IcmGetSubParam(&tab, 1), nullptr);
  EXPECT_EQ(Narrow(IcmGetSubParam(copy, 1)), "z");
  EXPECT_EQ(IcmSetSubParam(copy, 2, cU("new")), ICM_OK);
  // No entry has the number 9, and setting a value does not add one.
  EXPECT_EQ(IcmSetSubParam(copy, 9, cU("x")), ICM_EINVAL);
  ASSERT_EQ(IcmPrintSubParam(copy, ',', 64, 1, buf, &len), ICM_OK);
  EXPECT_EQ(Narrow(buf), "A=z,B=new,LONG NAME=v");
  IcmFreeParseTab(copy);
  // Frees the values but not the table, which can still be printed. With the fourth argument 1,
  // attributes without a value appear as a name and '='. The table itself is freed separately at
  // the end.
  ASSERT_EQ(IcmPrintSubParam(copy, ',', 64, 1, buf, &len), ICM_OK);
  EXPECT_EQ(Narrow(buf), "A=,B=,LONG NAME=");
  std::free(copy);
}

TEST(IcmService, Vectors) {
  FakeProfile profile;
  // SSLCONFIG=myssl is looked up under "icm/" plus the name, and the values found there go into
  // the definition.
  profile.Set(cU("icm/myssl"), cU("CRED=srv.pse, CACHESIZE=5,LIFETIME=7,VCLIENT=2,CIPHERS=abc"));
  // Has no CRED, which makes a definition that refers to it fail.
  profile.Set(cU("icm/nocred"), cU("CACHESIZE=5"));
  // Rejected rows give only the text and the code. Protocol names are case-sensitive. A TIMEOUT
  // without PROCTIMEOUT sets both. Any value that is not empty turns EXTBIND on, even 0. Only
  // false, in any case, or 0 turns ACTIVE off, so "no" stays active. An illegal VCLIENT falls back
  // to 1.
  struct Case {
    std::string value;
    int rc, protocol = 0;
    const char *port = nullptr;
    int timeout = 0, proc_timeout = 0, ext_bind = 0, active = 0, verify = 0;
    const char *host = nullptr;
  } cases[] = {
      {"PROT=HTTP, PORT = 8000 ,TIMEOUT=30", ICM_OK, 1, "8000", 30, 30, 0, 1, 0, "defhost"},
      {"PROT=HTTP,PORT=1", ICM_OK, 1, "1", 60, 90, 0, 1, 0, "defhost"},
      {"PROT=HTTP,PORT=1,TIMEOUT=30,PROCTIMEOUT=120", ICM_OK, 1, "1", 30, 120, 0, 1, 0, "defhost"},
      {"PROT=http,PORT=1", ICM_EINVAL},
      {"PROT=NONE,PORT=1", ICM_EINVAL},
      {"PORT=1", ICM_EINVAL},
      {"PROT=HTTP", ICM_EINVAL},
      {"PROT=HTTP,PORT=1,EXTBIND=0", ICM_OK, 1, "1", 60, 90, 1, 1, 0, "defhost"},
      {"PROT=HTTP,PORT=1,EXTBIND=", ICM_OK, 1, "1", 60, 90, 0, 1, 0, "defhost"},
      {"PROT=HTTP,PORT=1,ACTIVE=False", ICM_OK, 1, "1", 60, 90, 0, 0, 0, "defhost"},
      {"PROT=HTTP,PORT=1,ACTIVE=0", ICM_OK, 1, "1", 60, 90, 0, 0, 0, "defhost"},
      {"PROT=HTTP,PORT=1,ACTIVE=no", ICM_OK, 1, "1", 60, 90, 0, 1, 0, "defhost"},
      {"PROT=HTTPS,PORT=1,VCLIENT=3", ICM_OK, 2, "1", 60, 90, 0, 1, 1, "defhost"},
      {"PROT=HTTPS,PORT=1,VCLIENT=2", ICM_OK, 2, "1", 60, 90, 0, 1, 2, "defhost"},
      {"PROT=HTTP,PORT=1,HOST=\"a,b\"", ICM_OK, 1, "1", 60, 90, 0, 1, 0, "\"a,b\""},
      {"PROT=HTTP,PORT=1,BOGUS=7", ICM_OK, 1, "1", 60, 90, 0, 1, 0, "defhost"},
      {"PROT=HTTPS,PORT=1,SSLCONFIG=myssl", ICM_OK, 2, "1", 60, 90, 0, 1, 2, "defhost"},
      {"PROT=HTTPS,PORT=1,SSLCONFIG=missing", ICM_EINVAL},
      {"PROT=HTTPS,PORT=1,SSLCONFIG=nocred", ICM_EINVAL},
      {"PROT=HTTPS,PORT=1,SSLCONFIG=" + std::string(252, 'x'), ICM_EINVAL},  // "icm/" + 252 is 256
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Parsed p(c.value);
    ASSERT_EQ(p.rc, c.rc);
    if (c.rc != ICM_OK) {
      EXPECT_EQ(p.def.port, nullptr);  // nothing written
      continue;
    }
    EXPECT_EQ(p.def.protocol, c.protocol);
    EXPECT_EQ(Narrow(p.def.port), c.port);
    EXPECT_EQ(p.def.timeout, c.timeout);
    EXPECT_EQ(p.def.proc_timeout, c.proc_timeout);
    EXPECT_EQ(p.def.ext_bind, c.ext_bind);
    EXPECT_EQ(p.def.active, c.active);
    EXPECT_EQ(p.def.verify_client, c.verify);
    EXPECT_EQ(Narrow(p.def.host), c.host);
  }
  // The table above does not look at what the SSL configuration brings in besides VCLIENT, so its
  // other values are checked here.
  Parsed ssl("PROT=HTTPS,PORT=443,SSLCONFIG=myssl");
  EXPECT_EQ(Narrow(ssl.def.cred), "srv.pse");
  EXPECT_EQ(Narrow(ssl.def.ciphers), "abc");
  EXPECT_EQ(ssl.def.ssl_cache_size, 5);
  EXPECT_EQ(ssl.def.ssl_lifetime, 7);
  Parsed plain("PROT=HTTP,PORT=80");
  // -1 marks a number that was not given, since 0 could be meant as a value.
  EXPECT_EQ(plain.def.ssl_cache_size, -1);
  EXPECT_EQ(plain.def.vhost_idx, -1);
  EXPECT_EQ(plain.def.check_rate_after, 5);
  // No VCLIENT is given, so the last argument, 2, applies. The empty AUTHMECHANISMS counts as not
  // given and stays null.
  Parsed smtp("PROT=SMTP,PORT=25,TLS=2,AUTHUSERS=u1,AUTHMECHANISMS=", 90, 0, 2);
  EXPECT_EQ(smtp.def.tls, 2);
  EXPECT_EQ(smtp.def.verify_client, 2);  // the SMTP default
  EXPECT_EQ(Narrow(smtp.def.auth_users), "u1");
  EXPECT_EQ(smtp.def.auth_mechanisms, nullptr);
  // TLS and AUTHUSERS belong to SMTP; for HTTP they do not reach the definition.
  Parsed not_smtp("PROT=HTTP,PORT=25,TLS=2,AUTHUSERS=u1");
  EXPECT_EQ(not_smtp.def.tls, 0);
  EXPECT_EQ(not_smtp.def.auth_users, nullptr);
}

TEST(IcmService, Traces) {
  // Left empty, so that the lookup of "icm/missing" fails.
  FakeProfile profile;
  // A rate list has up to three steps separated by ';', each with a min_rate and a from_size
  // separated by a blank. Only the first step may leave out from_size, which is then 0; the rows
  // break these rules one at a time.
  struct Case {
    const char *value, *line;
  } cases[] = {
      {"PROT=http,PORT=1", "illegal protocol: http"},
      {"PORT=1", "protname or port is NULL for \"icm/server_port_0\""},
      {"PROT=HTTPS,PORT=1,VCLIENT=3", "Illegal value for verify_client: 3"},
      {"PROT=HTTP,PORT=1,BOGUS=seven", "unknown subparam \"seven\" for parameter: PROT=HTTP"},
      {"PROT=HTTPS,PORT=1,SSLCONFIG=missing",
       "Parameter \"icm/missing\" not configured, but used in parameter\"icm/server_port_0\""},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=from_size=10 min_rate=1",
       "Parameter from_size[0] is NOT 0, manually set to 0"},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=1;from_size=5",
       "Missing sub parameter 'min_rate' in MIN_RECEIVE_RATE"},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=1;min_rate=5",
       "Missing sub parameter 'from_size' in MIN_RECEIVE_RATE"},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate 1",
       "Missing '=' after 'min_rate' in MIN_RECEIVE_RATE"},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=-1",
       "Parameter min_rate < 0 in MIN_RECEIVE_RATE"},
      {"PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=1;min_rate=2 from_size=1;min_rate=3 from_size=2;min_rate=4 from_size=3",
       "too many sub-parameters of type (from_size, min_rate)"},
  };
  for (const Case &c : cases) {
    TraceCapture trace(1);
    Parsed p(c.value);
    EXPECT_NE(trace.Text().find(c.line), std::string::npos) << c.value << "\n" << trace.Text();
  }
}

TEST(IcmService, ReceiveRateSteps) {
  // Both figures are given in units of 1024 bytes and kept in bytes: 100 becomes 102400 and 50
  // becomes 51200. Printing divides again and puts min_rate first, whatever the order in the text.
  Parsed two("PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=from_size=0 min_rate=10;from_size=100 min_rate=50");
  ASSERT_EQ(two.rc, ICM_OK);
  EXPECT_EQ(two.def.from_size[0], 0);
  EXPECT_EQ(two.def.from_size[1], 102400);
  EXPECT_EQ(two.def.min_rate[0], 10240);
  EXPECT_EQ(two.def.min_rate[1], 51200);
  EXPECT_EQ(two.Print(),
            "PORT=1,PROT=HTTP,TIMEOUT=60,PROCTIMEOUT=90,MIN_RECEIVE_RATE=min_rate=10 from_size=0;"
            "min_rate=50 from_size=100,CHECK_RECEIVE_RATE_AFTER=5");
  // The first step has to cover transfers from the start, so its 10 is replaced by 0 while its
  // rate is kept.
  Parsed first("PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=from_size=10 min_rate=1");
  EXPECT_EQ(first.def.from_size[0], 0);
  EXPECT_EQ(first.def.min_rate[0], 1024);
  // The second step lacks min_rate. Parsing ends there, so the third is not taken over although it
  // is well formed.
  Parsed broken("PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=1;from_size=5;min_rate=3 from_size=9");
  EXPECT_EQ(broken.def.min_rate[0], 1024);  // earlier steps stay
  EXPECT_EQ(broken.def.from_size[1], 0);
  EXPECT_EQ(broken.def.min_rate[1], 0);
  EXPECT_EQ(broken.def.min_rate[2], 0);  // parsing stopped
  // 3000000 * 1024 is 3072000000, more than a signed 32-bit number can hold.
  Parsed huge("PROT=HTTP,PORT=1,MIN_RECEIVE_RATE=min_rate=3000000");
  EXPECT_EQ(huge.def.min_rate[0], 0);  // beyond 32 bits in bytes: refused, never wrapped
}

TEST(IcmService, PrintAndItsLimits) {
  Parsed p(
      "HOST=h1,PROT=HTTPS,PORT=443,VHOSTIDX=3,ACTIVE=false,EXTBIND=x,RIHOST=rh,RISERV=rs,VCLIENT=0,"
      "ACLFILE=acl.txt,MAX_RECEIVE_TIMEOUT=9");
  ASSERT_EQ(p.rc, ICM_OK);
  // The printer has an order of its own, so HOST, PORT and PROT come out differently from the
  // input. It adds the two timeouts that were not given and writes the values in one form: "false"
  // as FALSE and "x" as 1.
  std::string want =
      "HOST=h1,PORT=443,PROT=HTTPS,TIMEOUT=60,PROCTIMEOUT=90,VHOSTIDX=3,ACTIVE=FALSE,EXTBIND=1,RIHOST=rh,"
      "RISERV=rs,VCLIENT=0,ACLFILE=acl.txt,MAX_RECEIVE_TIMEOUT=9";
  EXPECT_EQ(p.Print(), want);
  ZOR_UC buf[200];
  // The text has 155 characters, so 156 is the smallest size that works; one less leaves no room
  // for the terminator.
  EXPECT_EQ(Narrow(IcmPrintServiceParam(buf, want.size() + 1, &p.def)), want);
  EXPECT_EQ(Narrow(IcmPrintServiceParam(buf, want.size(), &p.def)), "");  // emptied, never cut
  EXPECT_EQ(Narrow(IcmPrintServiceParam(buf, 0, &p.def)), "");
}

// Definitions made from generated texts within what the printer writes back.
std::string Generate(std::mt19937 &rng) {
  const char *prots[] = {"HTTP", "HTTPS", "SMTP", "P4SEC", "IIOPSEC", "FTP", "WEBPROXY"};
  std::string prot = prots[rng() % 7];
  // Gives 0 to max - 1, so PORT ends at 65535.
  auto num = [&](int max) { return std::to_string(rng() % max); };
  std::string v;
  // The quoted form has a comma and a blank inside, which must survive both parsing and printing.
  if (rng() % 2) v += rng() % 2 ? "HOST=h" + num(100) + "," : "HOST=\"a,b c\",";
  v += "PROT=" + prot + ",PORT=" + num(65536);
  if (rng() % 2) v += ",TIMEOUT=" + num(200);
  if (rng() % 2) v += ",PROCTIMEOUT=" + num(200);
  if (rng() % 2) v += ",VHOSTIDX=" + num(10);
  if (rng() % 3 == 0) v += ",ACTIVE=" + std::string(rng() % 2 ? "FALSE" : "0");
  if (rng() % 3 == 0) v += ",EXTBIND=1";
  if (rng() % 3 == 0) v += ",RIHOST=r" + num(9) + ",RISERV=s" + num(9);
  // TLS turns SMTP into a protocol with SSL settings, so it has to be decided before the
  // attributes that depend on it.
  bool smtp_tls = false;
  if (prot == "SMTP" && rng() % 2) {
    v += ",TLS=" + std::to_string(1 + rng() % 2);
    smtp_tls = true;
  }
  bool ssl = prot == "HTTPS" || prot == "P4SEC" || prot == "IIOPSEC" || smtp_tls;
  // Stays within 0 to 2, as 3 would be replaced and traced.
  if (ssl && rng() % 2) v += ",VCLIENT=" + num(3);
  if (ssl && rng() % 2) v += ",SSLCONFIG=" + std::string(rng() % 2 ? "myssl" : "other");
  if (rng() % 2) v += ",ACLFILE=acl" + num(9);
  if (prot == "SMTP" && rng() % 2) v += ",AUTHMECHANISMS=PLAIN,AUTHUSERS=u" + num(9);
  if (rng() % 2) {
    // At most three steps, the number a definition holds.
    int steps = 1 + rng() % 3;
    v += ",MIN_RECEIVE_RATE=from_size=0 min_rate=" + std::to_string(1 + rng() % 1000);
    int from = 0;
    for (int i = 1; i < steps; i++) {
      // Grows by at least 1, so each step starts above the one before it.
      from += 1 + rng() % 1000;
      v += ";min_rate=" + std::to_string(1 + rng() % 1000) + " from_size=" + std::to_string(from);
    }
    v += ",CHECK_RECEIVE_RATE_AFTER=" + num(50);
  }
  if (rng() % 2) v += ",MAX_RECEIVE_TIMEOUT=" + num(1000);
  return v;
}

void ExpectSame(const ICM_SERVICE_DEF &a, const ICM_SERVICE_DEF &b) {
  // The two definitions hold separate texts, so the contents are compared; comparing the pointers
  // would only compare addresses.
  auto s = [](const ZOR_UC *t) { return Narrow(t); };
  EXPECT_EQ(s(a.host), s(b.host));
  EXPECT_EQ(s(a.port), s(b.port));
  EXPECT_EQ(a.protocol, b.protocol);
  EXPECT_EQ(a.timeout, b.timeout);
  EXPECT_EQ(a.proc_timeout, b.proc_timeout);
  EXPECT_EQ(a.vhost_idx, b.vhost_idx);
  EXPECT_EQ(a.active, b.active);
  EXPECT_EQ(a.ext_bind, b.ext_bind);
  // Tells a host from the text apart from the default one, which the printer leaves out. The host
  // names alone could be equal while this differs.
  EXPECT_EQ(a.host_given, b.host_given);
  EXPECT_EQ(a.rev_invoke, b.rev_invoke);
  EXPECT_EQ(a.tls, b.tls);
  EXPECT_EQ(s(a.ssl_config), s(b.ssl_config));
  EXPECT_EQ(a.verify_client, b.verify_client);
  EXPECT_EQ(a.ssl_cache_size, b.ssl_cache_size);
  EXPECT_EQ(a.ssl_lifetime, b.ssl_lifetime);
  EXPECT_EQ(s(a.cred), s(b.cred));
  EXPECT_EQ(s(a.ciphers), s(b.ciphers));
  EXPECT_EQ(s(a.ri_host), s(b.ri_host));
  EXPECT_EQ(s(a.ri_serv), s(b.ri_serv));
  EXPECT_EQ(s(a.acl_file), s(b.acl_file));
  EXPECT_EQ(s(a.auth_mechanisms), s(b.auth_mechanisms));
  EXPECT_EQ(s(a.auth_users), s(b.auth_users));
  EXPECT_EQ(a.max_receive_timeout, b.max_receive_timeout);
  EXPECT_EQ(a.check_rate_after, b.check_rate_after);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(a.from_size[i], b.from_size[i]) << i;
    EXPECT_EQ(a.min_rate[i], b.min_rate[i]) << i;
  }
}

TEST(IcmService, ParsePrintParseRoundTrips) {
  FakeProfile profile;
  profile.Set(cU("icm/myssl"), cU("CRED=a.pse,CACHESIZE=9"));
  // An empty CRED is accepted here; only a configuration without the attribute is refused.
  profile.Set(cU("icm/other"), cU("CRED=,VCLIENT=2,CIPHERS=x:y"));
  // The fixed seed makes a failing definition come up again on the next run.
  std::mt19937 rng(104);
  for (int i = 0; i < 3000; i++) {
    std::string text = Generate(rng);
    SCOPED_TRACE(text);
    Parsed first(text);
    ASSERT_EQ(first.rc, ICM_OK);
    // The generated text cannot serve as the expected one, since printing reorders it and adds
    // defaults. So the fields of both definitions are compared, and the second print must repeat
    // the first exactly.
    std::string printed = first.Print();
    ASSERT_FALSE(printed.empty());
    Parsed second(printed);
    ASSERT_EQ(second.rc, ICM_OK) << printed;
    ExpectSame(first.def, second.def);
    EXPECT_EQ(second.Print(), printed);
  }
}

TEST(IcmCertificates, PropertiesAndTrustedProxies) {
  ZOR_UC subject[ICM_CERT_NAME_SIZE], issuer[ICM_CERT_NAME_SIZE];
  // The quotes are taken off here, unlike in a service's HOST, where they stay part of the value.
  ASSERT_EQ(IcmParseCertificateProperties(cU("l"), cU("SUBJECT=\"CN=x\",ISSUER=\"CN=y\""), subject,
                                          issuer),
            ICM_OK);
  EXPECT_EQ(Narrow(subject), "CN=x");
  EXPECT_EQ(Narrow(issuer), "CN=y");
  // Both names are required, so either one alone is refused, and so is an empty text.
  EXPECT_EQ(IcmParseCertificateProperties(cU("l"), cU("SUBJECT=CN=x"), subject, issuer),
            ICM_EINVAL);
  EXPECT_EQ(IcmParseCertificateProperties(cU("l"), cU("ISSUER=CN=x"), subject, issuer), ICM_EINVAL);
  EXPECT_EQ(IcmParseCertificateProperties(cU("l"), cU(""), subject, issuer), ICM_EINVAL);
  // At 2048 characters a name no longer fits with its terminator: refused.
  for (size_t n : {2047u, 2048u}) {
    UcString text = Widen("SUBJECT=\"" + std::string(n, 'c') + "\",ISSUER=i");
    EXPECT_EQ(IcmParseCertificateProperties(cU("l"), text.c_str(), subject, issuer),
              n < 2048 ? ICM_OK : ICM_EINVAL);
  }

  // One entry per line, with between added after each; "\n" there puts blank lines among the
  // entries. The value has an '=' of its own, so only the first one separates name and value.
  auto lines = [](int n, const char *between) {
    std::string text;
    for (int i = 0; i < n; i++)
      text += "SUBJECT=CN=s" + std::to_string(i) + ",ISSUER=CN=i\n" + between;
    return Widen(text);
  };
  ICM_TRUSTED_PROXY *list = nullptr;
  // 63 entries are the most the list takes, and the blank lines are not counted. The caller frees
  // the list.
  ASSERT_EQ(IcmParseTrustedReverseProxies2(cU("l"), lines(63, "\n").c_str(), &list), ICM_OK);
  EXPECT_EQ(Narrow(list[62].subject), "CN=s62");
  EXPECT_EQ(Narrow(list[63].subject), "");  // the closing record
  std::free(list);
  // One entry more is refused, and the pointer is set to null, so there is nothing to free.
  EXPECT_EQ(IcmParseTrustedReverseProxies2(cU("l"), lines(64, "").c_str(), &list), ICM_EINVAL);
  EXPECT_EQ(list, nullptr);
  // No text is not an error: the list then has only its closing record and still has to be freed.
  ASSERT_EQ(IcmParseTrustedReverseProxies2(cU("l"), nullptr, &list), ICM_OK);
  EXPECT_EQ(Narrow(list[0].subject), "");
  std::free(list);
  // The second entry has no ISSUER. Unlike with too many entries, the list is still handed out
  // with what was read before, and the caller has to free it despite the error.
  ASSERT_EQ(IcmParseTrustedReverseProxies2(cU("l"), cU("SUBJECT=a,ISSUER=b\nSUBJECT=c\n"), &list),
            ICM_EINVAL);
  EXPECT_EQ(Narrow(list[0].subject), "a");
  EXPECT_EQ(Narrow(list[1].subject), "");  // the failed entry leaves the list closed
  std::free(list);
}

}  // namespace
