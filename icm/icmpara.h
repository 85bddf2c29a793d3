// Parameters of the ICM link: the KEY=value sub-parameter grammar, service
// definitions of the listeners (icm/server_port_<n>), certificate
// properties and trusted reverse proxies; the store of parameters changed
// at run time with its callbacks, the substitution of "$(name)" references
// and the log-switch texts.
//
// Codes are those of icmtab.h: ICM_EINVAL (-2), ICM_ENOMEM (-3),
// ICM_ENOTFOUND (-28), ICM_EINTERN (-1). Texts are system text. Faulty
// attributes inside a value are warned about (tf) and skipped.
#pragma once

#include <cstddef>

#include "zortypes.h"

// ------------------------------------------------------- sub-parameters

// One sub-parameter: key number, name (compared exactly) and value (a heap
// text owned by the table, or null).
struct ICM_PARSE_ENTRY {
  int key;
  const ZOR_UC *name;
  ZOR_UC *value;
};
struct ICM_PARSE_TAB {
  ICM_PARSE_ENTRY *entries;
  int count;
};

// Parses "KEY=value<sep>KEY=value..." into the table's values: white space
// around keys and values is dropped; double quotes protect separators and
// stay in the value; a later attribute replaces an earlier value of the
// same key; unknown keys and attributes without '=' are warned about and
// skipped. ICM_OK; ICM_EINVAL for a null table or a null or empty text;
// ICM_ENOMEM when a copy cannot be made.
int IcmParseSubParam(ICM_PARSE_TAB *tab, const ZOR_UC *text, ZOR_UC separator);
// The value of the entry with key, or null.
const ZOR_UC *IcmGetSubParam(const ICM_PARSE_TAB *tab, int key);
// Stores a heap copy of value under key: ICM_OK, ICM_EINVAL (null table or
// value, unknown key), ICM_ENOMEM.
int IcmSetSubParam(ICM_PARSE_TAB *tab, int key, const ZOR_UC *value);
// Writes name=value pairs joined by separator into buffer (size
// characters): every entry with all set (empty values for those without
// one), else those with a value. ICM_OK with *length; ICM_EINVAL when it
// does not fit (buffer emptied, *length 0) or for a null table or buffer or
// size 0.
int IcmPrintSubParam(const ICM_PARSE_TAB *tab, int separator, size_t size, unsigned char all,
                     ZOR_UC *buffer, size_t *length);
// One heap block with a copy of the table (names shared, values copied);
// free its values with IcmFreeParseTab and the block with free(). ICM_OK or
// ICM_ENOMEM (*copy null).
int IcmCopyParseTab(const ICM_PARSE_TAB *source, ICM_PARSE_TAB **copy);
// Frees every value and sets it to null; the table stays. ICM_OK.
int IcmFreeParseTab(ICM_PARSE_TAB *tab);

// ----------------------------------------------------- service definitions

struct ICM_SERVICE_DEF {
  ZOR_UC *host;  // HOST, else the caller's default host
  ZOR_UC *port;  // PORT
  int protocol;  // PROT (icmtab.h ICM_PROT_*)
  int timeout;   // see IcmParseService
  int proc_timeout;
  int vhost_idx;             // VHOSTIDX, -1 when absent
  unsigned char active;      // ACTIVE
  unsigned char ext_bind;    // EXTBIND
  unsigned char host_given;  // HOST was given
  unsigned char rev_invoke;  // RIHOST and RISERV both given
  int tls;                   // TLS (SMTP)
  ZOR_UC *ssl_config;        // SSLCONFIG
  int verify_client;         // VCLIENT 0 to 2
  int ssl_cache_size;        // CACHESIZE
  int ssl_lifetime;          // LIFETIME
  ZOR_UC *cred;              // CRED
  ZOR_UC *ciphers;           // CIPHERS
  ZOR_UC *ri_host;           // RIHOST
  ZOR_UC *ri_serv;           // RISERV
  ZOR_UC *acl_file;          // ACLFILE
  ZOR_UC *auth_mechanisms;   // AUTHMECHANISMS (SMTP)
  ZOR_UC *auth_users;        // AUTHUSERS (SMTP)
  int max_receive_timeout;   // MAX_RECEIVE_TIMEOUT
  int check_rate_after;      // CHECK_RECEIVE_RATE_AFTER
  int from_size[3];          // MIN_RECEIVE_RATE steps, bytes
  int min_rate[3];           // bytes
};

// The longest SSLCONFIG name: "icm/" + name must fit the 256 characters of
// the parameter name.
enum { ICM_SSLCONFIG_NAME_SIZE = 256 };

// Parses one service value (PROT and PORT required; defaults from the
// caller). Time-outs: TIMEOUT (else the default) is the processing time-out
// and, capped at 60, the time-out; with PROCTIMEOUT the time-out is that
// value and the processing time-out PROCTIMEOUT. SSLCONFIG names the
// parameter icm/<name> with the SSL keys (CRED required). Nothing is
// written to def unless every check passes. parameterName (may be null)
// names the parameter in trace lines. ICM_OK; ICM_EINVAL; a failed
// sub-parameter parse's code.
int IcmParseService(const ZOR_UC *parameterName, const ZOR_UC *value, const ZOR_UC *defaultHost,
                    int defaultTimeout, int defaultVClient, int defaultVClientSmtp,
                    ICM_SERVICE_DEF *def);
// Writes the definition as parameter text into buffer (emptied when it does
// not fit); returns buffer, or a constant empty text for size 0.
const ZOR_UC *IcmPrintServiceParam(ZOR_UC *buffer, size_t size, const ICM_SERVICE_DEF *def);
// Frees every string and resets all fields; null allowed.
void IcmFreeServiceDef(ICM_SERVICE_DEF *def);
// Sets the defaults of a definition without freeing anything; null allowed.
void IcmResetServiceDef(ICM_SERVICE_DEF *def);

// ------------------------------------------ certificates and trusted proxies

enum { ICM_CERT_NAME_SIZE = 2048 };
struct ICM_TRUSTED_PROXY {
  ZOR_UC subject[ICM_CERT_NAME_SIZE];
  ZOR_UC issuer[ICM_CERT_NAME_SIZE];
};
enum { ICM_MAX_TRUSTED_PROXIES = 63 };

// SUBJECT=...,ISSUER=... with one pair of enclosing double quotes removed
// from each. A name of ICM_CERT_NAME_SIZE characters or more is refused,
// never cut (a cut name could match another certificate). ICM_OK,
// ICM_EINVAL, or a failed sub-parameter parse's code.
int IcmParseCertificateProperties(const ZOR_UC *listName, const ZOR_UC *text,
                                  ZOR_UC subject[ICM_CERT_NAME_SIZE],
                                  ZOR_UC issuer[ICM_CERT_NAME_SIZE]);
// One record per entry of the null-ended array, closed by a record with
// empty texts; *list is the caller's (free()) also when an entry fails.
// ICM_OK, ICM_ENOMEM or the first failing entry's code.
int IcmParseTrustedReverseProxies(const ZOR_UC *listName, ZOR_UC **entries,
                                  ICM_TRUSTED_PROXY **list);
// The same for one text with an entry per line (empty lines are skipped);
// more than ICM_MAX_TRUSTED_PROXIES entries: ICM_EINVAL. A null text gives
// an empty list.
int IcmParseTrustedReverseProxies2(const ZOR_UC *listName, const ZOR_UC *text,
                                   ICM_TRUSTED_PROXY **list);

// ------------------------------------------------------- parameter store

// Creates the store's lock and marks it usable (a second call does
// nothing). ICM_OK or ICM_EINTERN.
int IcmInitParamStore(void);
// Adds or changes a parameter; a null or empty value removes it. ICM_OK;
// ICM_EINVAL store not initialised or null name; ICM_ENOTFOUND removing a
// name not stored; ICM_ENOMEM (the name is then not stored). Values of
// names ending in pass, passwd, password, pwd or secret show as "***" in
// the trace.
int IcmStoreParam(const ZOR_UC *name, const ZOR_UC *value);
enum { ICM_STORED_VALUE_SIZE = 129 };
// Copies the stored value into buffer: ICM_OK; ICM_EINVAL store not
// initialised, or a value of ICM_STORED_VALUE_SIZE characters or more
// (buffer emptied); ICM_ENOTFOUND.
int IcmReadStoredParam(const ZOR_UC *name, ZOR_UC buffer[ICM_STORED_VALUE_SIZE]);
// Thread-safe: store and read serialise on the store's lock (the thread
// library's mutex, which locks once ThrProcInit has run, as the library's
// start-up does).

typedef void (*ICM_SET_PARAM_FUNC)(const ZOR_UC *name, const ZOR_UC *value, void *userData);
typedef int (*ICM_GET_PARAM_FUNC)(const ZOR_UC *name, int argument, void *pointer, void *userData);
enum { ICM_PARAM_FUNCS = 20 };
// Appends a callback entry (set function required): ICM_OK, ICM_EINVAL, or
// ICM_ENOMEM when all 20 are taken. Register during start-up: the table
// has no lock.
int IcmRegisterSetParamFunc(ICM_SET_PARAM_FUNC set, ICM_GET_PARAM_FUNC get, void *userData);
// Calls every set function in registration order; ICM_OK.
int IcmCallSetParamFuncs(const ZOR_UC *name, const ZOR_UC *value);
// ICM_OK at the first get function that answers 0; ICM_EINVAL when none does.
int IcmCallGetParamFuncs(const ZOR_UC *name, int argument, void *pointer);

// Replaces every "$(name)" in the heap text by the profile parameter's
// value (unknown: nothing), names holding references from the inside out;
// consumes text and returns the resulting heap text. A text still holding
// references after ICM_SUBST_MAX_ROUNDS rounds or growing beyond
// ICM_SUBST_MAX_TEXT characters is returned as it stands (an error line is
// traced); after a memory failure the last complete text is returned.
enum { ICM_SUBST_MAX_ROUNDS = 1000, ICM_SUBST_MAX_TEXT = 65536 };
ZOR_UC *IcmSubstParams(ZOR_UC *text);

// "off", "on", "on, <n> m", "on, <n> k" or "on, <n>" for a log switch and
// size into buffer (at least ICM_LOGPARA_SIZE characters). ICM_OK.
enum { ICM_LOGPARA_SIZE = 32 };
int IcmTrcBuildLogPara(ZOR_UC *buffer, unsigned char on, long size);
// Reads such a text back (units K and M, glued or apart, blanks or commas):
// ICM_OK; ICM_EINTERN for a null text or a size beyond the int range
// (switch off, size 0).
int IcmTrcParseLogPara(const ZOR_UC *text, unsigned char *on, int *size);
