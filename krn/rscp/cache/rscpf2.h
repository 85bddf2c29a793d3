// Reader of "TCP0C.DAT", the flat dump of the table that maps a platform,
// a language, a country and a modifier to a locale name and a code page.
//
// File: line 1 is one separator character followed by "TCP0C"; every later
// line is a row of seven fields (platform, language, country, modifier, code
// page, an unread field, locale name) split at the separator, runs of
// separators counting as one; lines beginning with '#' are comments; a line
// longer than 497 characters is a format error as a whole (never a row).
//
// One search at a time: the state is process-wide and unprotected (the
// locale lookup runs it under the cache semaphore).
#pragma once

// Platform procedure for the key ".": fills its third buffer (17
// characters) with the platform.
typedef void (*rscpf2PlatformProc)(char *a, char *b, char *platform);

// Opens path for a search. A null key switches its comparison off; keys
// longer than platform 16, languages 30, country 3, modifier 16 return 3
// and open nothing. The platform key "." asks proc (refused with 3 when
// proc is null). 0 open; 1 the file cannot be opened (perror); 2 empty or
// not a TCP0C dump (a line on stderr, file closed).
int rscpf21_InitTCP0C(const char *path, const char *platform, const char *languages,
                      const char *country, const char *modifier, rscpf2PlatformProc proc);
// The next matching row: 0 with pointers to its fields 2, 3, 4, 5 and 7
// (each output may be null; they point into the line buffer and stay valid
// until the next read). At the end of the file the file is closed and the
// result is the number of matches when above 0, else -1; -1 when no file
// is open. A line without seven fields is reported on stderr and compared
// with the fields it has (missing fields never match).
int rscpf2r_ReadTCP0C(char **language, char **country, char **modifier, char **codepage,
                      char **locale);
// Closes the file when one is open.
void rscpf29_FinishTCP0C();
// strcmp in which trailing blanks of the longer string do not count (at
// most 26 extra characters are looked at).
int strcmpTs(const char *a, const char *b);
