// C-library wrappers with UTF-16 arguments: files, directories, the
// environment, time texts, host, service and user look-ups, XDR strings and
// process start.
//
// Each wrapper converts its UTF-16 text arguments to UTF-8 into a buffer of
// a fixed size, calls the C function and converts text results back into
// UTF-16. A null text argument is passed on as null, except where the C
// function would dereference it (fopenU16's mode, opendirU16's name,
// putenvU16's entry): there the wrapper fails with errno EINVAL.
//
// Limits (bytes of UTF-8 for arguments, units for results; the name is the
// one the array-too-short report uses):
//   MAX_PATH_LN 1025        paths, directory names, directory entry names
//   MAX_MODE_LN 64          fopenU16's mode
//   MAX_COMMAND_LN 2048     systemU16's command
//   MAX_FORMATSTR_LN 256    strftimeU16's format; MAX_TIMESTR_LN 256 its text
//   MAX_ENV_LN 256          getenvU16's name
//   MAX_HOSTNAME_LN 256     host names and aliases
//   MAX_ALIASES 64, MAX_ADDRESSES 64 slots (at most 63 entries, null ends)
//   MAX_IPADDR_LN 16        bytes of one host address
//   MAX_SERVNAME_LN 32, MAX_SERVPROTONAME_LN 8   service and protocol names
//   MAX_PWNAME_LN, MAX_PWPASSWD_LN, MAX_PWGECOS_LN, MAX_PWSHELL_LN 1024,
//   MAX_PWDIR_LN 1025       fields of password entries
// An argument that does not fit whole is reported through the diagnostics
// (u16.h, "Function ... Array ... is too small.") and the wrapper fails with
// errno ENAMETOOLONG without calling the C function: a cut path or command
// could name another file or run another program. A result that is not
// valid UTF-8 or does not fit is reported and gives the failure value.
//
// Thread safety: the wrappers hold no lock except nls_mutex around their
// environment tables. The static result records of the host, service,
// password and directory functions are shared by all threads and
// overwritten by the next call of the same function (the host record by
// any of the three host functions), as the C functions' own results are.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#endif
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "zortypes.h"

struct __dirstream;
typedef struct __dirstream DIR;
typedef struct __rpc_xdr XDR;

// ------------------------------------------------------------------- files

FILE *fopenU16(const ZOR_UTF16 *path, const ZOR_UTF16 *mode);  // null on failure
// open: the mode (an int from the argument list) is read only with O_CREAT
// (or O_TMPFILE). Returns the descriptor or -1.
int openU16(const ZOR_UTF16 *path, int flags, ...);
int vopenU16(const ZOR_UTF16 *path, int flags, va_list args);
int mkdirU16(const ZOR_UTF16 *path, mode_t mode);  // the C results, -1 with errno
int chmodU16(const ZOR_UTF16 *path, mode_t mode);
int chdirU16(const ZOR_UTF16 *path);
int accessU16(const ZOR_UTF16 *path, int mode);
int removeU16(const ZOR_UTF16 *path);
int renameU16(const ZOR_UTF16 *from, const ZOR_UTF16 *to);

// ------------------------------------------------------------- directories

// A directory entry with a UTF-16 name.
struct direntU16 {
  uint32_t d_ino;          // inode number (cut to 32 bits)
  uint16_t d_reclen;       // the C library's record-length field, as it is
  ZOR_UTF16 d_name[1025];  // the name, terminated
};

DIR *opendirU16(const ZOR_UTF16 *name);  // null on failure; close with closedir
// The next entry in a static record, or null at the end, on an error or
// when the name cannot be converted.
direntU16 *readdirU16(DIR *dir);
// The next entry into the caller's record: 0 with *result = entry, 0 with
// *result null at the end, or an error number (a name that is not valid
// UTF-8 or does not fit gives the errno of its conversion).
int readdir_rU16(DIR *dir, direntU16 *entry, direntU16 **result);

// The working directory into buf of n units, or, when buf is null, into a
// new buffer of n units (1025 when n is 0) that the caller frees. Null with
// errno ERANGE when it does not fit, ENOMEM when the new buffer cannot be
// had (also for a count whose byte size wraps), or with the error of getcwd.
ZOR_UTF16 *getcwdU16(ZOR_UTF16 *buf, size_t n);

// ----------------------------------------------------------------- process

// system(command); -1 with ENAMETOOLONG when the command does not fit.
int systemU16(const ZOR_UTF16 *command);

// exec with UTF-16 path and arguments; they return only on failure (-1).
// Each argument and environment string is converted whole (3 bytes a unit
// at most); the list forms take at most 63 arguments up to a null (a 64th
// is reported as "MAX_PARAM_NUMBER" and gives -1). execlU16 and execleU16
// with a null path or first argument: errno ENOENT, -1.
int execvU16(const ZOR_UTF16 *path, ZOR_UTF16 *const argv[]);
int execvpU16(const ZOR_UTF16 *file, ZOR_UTF16 *const argv[]);
int execveU16(const ZOR_UTF16 *path, ZOR_UTF16 *const argv[], ZOR_UTF16 *const envp[]);
int execlU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, ...);
int execleU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, ...);  // ..., null, envp
int execlpU16(const ZOR_UTF16 *file, const ZOR_UTF16 *first, ...);
int vexeclU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, va_list args);
int vexecleU16(const ZOR_UTF16 *path, const ZOR_UTF16 *first, va_list args);
int vexeclpU16(const ZOR_UTF16 *file, const ZOR_UTF16 *first, va_list args);

// -------------------------------------------------------------------- time

// strftime into dst of max units: the units written (without terminator)
// when they are fewer than max, else 0 with dst unchanged; 0 for a null dst,
// an empty or too long result and a format that does not fit.
size_t strftimeU16(ZOR_UTF16 *dst, size_t max, const ZOR_UTF16 *format, const struct tm *tm);

// ------------------------------------------------------------- environment

// putenv of the converted entry. The converted buffer belongs to the
// environment; buffers the environment no longer refers to are freed when
// the wrapper's table fills. 0, or -1 (a null entry: errno EINVAL).
int putenvU16(const ZOR_UTF16 *entry);

// A UTF-16 copy of getenv(name), or null when unset (or on a conversion
// failure, reported). Copies are never freed: a result stays valid for the
// life of the process, and asking again for an unchanged value returns the
// same copy, so memory grows only with distinct values. The caller must not
// free it. An empty value gives a static empty string.
const ZOR_UTF16 *getenvU16(const ZOR_UTF16 *name);

// The name-service, password-database and XDR wrappers have no Windows
// form: that build has no such C functions (its name services go through
// the socket layer).
#ifndef _WIN32
// ---------------------------------------------------------- name services

struct hostentU16 {
  ZOR_UTF16 *h_name;      // official name
  ZOR_UTF16 **h_aliases;  // null-terminated
  int h_addrtype;
  int h_length;        // bytes of each address (at most 16)
  char **h_addr_list;  // null-terminated, h_length bytes each
};

struct serventU16 {
  ZOR_UTF16 *s_name;
  ZOR_UTF16 **s_aliases;  // null-terminated
  int s_port;             // as the C library gives it (network order)
  ZOR_UTF16 *s_proto;
};

struct passwdU16 {
  ZOR_UTF16 *pw_name;
  ZOR_UTF16 *pw_passwd;
  uid_t pw_uid;
  gid_t pw_gid;
  ZOR_UTF16 *pw_gecos;
  ZOR_UTF16 *pw_dir;
  ZOR_UTF16 *pw_shell;
};

// Static records (see the thread-safety note above), or null when not found
// or when a field is not valid UTF-8 or does not fit (reported; more than
// 63 aliases or addresses, an address longer than 16 bytes included).
hostentU16 *gethostbynameU16(const ZOR_UTF16 *name);
hostentU16 *gethostbyaddrU16(const void *addr, socklen_t len, int type);
hostentU16 *gethostentU16();
serventU16 *getservbynameU16(const ZOR_UTF16 *name, const ZOR_UTF16 *proto);
serventU16 *getservbyportU16(int port, const ZOR_UTF16 *proto);
passwdU16 *getpwnamU16(const ZOR_UTF16 *name);
passwdU16 *getpwuidU16(uid_t uid);

// -------------------------------------------------------------------- XDR

// An XDR string in UTF-8 on the wire, UTF-16 in memory.
// Encoding: *str is written when maxsize is at least 3 times its units (the
// most its UTF-8 can take); else 0. Decoding: the wire string (at most
// maxsize bytes) goes into *str when that is not null, which must then hold
// maxsize + 1 units (the conversion never writes more, nor more than the
// text needs); otherwise into a new buffer stored in *str (free with free).
// Returns 1 on success, 0 on a failure, an invalid UTF-8 text and for any
// other operation.
int xdr_stringU16(XDR *xdrs, ZOR_UTF16 **str, unsigned int maxsize);
#endif
