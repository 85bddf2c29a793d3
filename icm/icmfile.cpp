// File helpers of the ICM link: exists, rename, copy, truncate, the
// template-named file series and the hexadecimal dump.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "icm/icmint.h"
#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "krn/dptrc/dptrc.h"
#include "krn/uxport/contloct.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxtool_mt");

// Mode 0 asks IcmPAccess for existence only, so a file that cannot be written still counts. A null
// path gives 0, the same answer as a missing file.
int IcmFileExists(const ZOR_UC *path) {
  return path != nullptr && IcmPAccess(path, 0) == 0 ? 1 : 0;
}

// The source must pass the write check (mode 2) before anything is touched, so a missing or
// read-only source gives ICM_EINVAL and leaves the target alone. Only then is the target removed
// to make room; that removal reports nothing, and the rename's result alone decides the return
// code.
int IcmRenameFile(const ZOR_UC *from, const ZOR_UC *to) {
  if (from == nullptr || to == nullptr || IcmPAccess(from, 2) != 0) return ICM_EINVAL;
  IcmPUnlink(to);
  return IcmPRename(from, to) == 0 ? ICM_OK : ICM_EINTERN;
}

// The codes tell the sides apart: ICM_EINTERN stands for trouble opening or reading the source,
// ICM_EINVAL for null paths or trouble opening, writing or closing the target. A failed copy
// leaves the partly written target in place.
int IcmFileCopy(const ZOR_UC *from, const ZOR_UC *to) {
  if (from == nullptr || to == nullptr) return ICM_EINVAL;
  FILE *in = fopenUc(from, cU("rb"));
  if (in == nullptr) return ICM_EINTERN;
  FILE *out = fopenUc(to, cU("wb"));
  if (out == nullptr) {
    std::fclose(in);
    return ICM_EINVAL;
  }
  // A copy that lost bytes must not report success: every write, the read
  // and the close are checked.
  char block[1024];
  int rc = ICM_OK;
  size_t n;
  // A file of 2500 bytes passes as blocks of 1024, 1024 and 452; the next read returns 0 and ends
  // the loop. An empty source gives an empty target and ICM_OK.
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) {
      rc = ICM_EINVAL;
      break;
    }
  }
  // fread returns 0 at the end of the file and on an error alike, so only ferror tells a complete
  // copy from one that stopped early.
  if (rc == ICM_OK && std::ferror(in)) rc = ICM_EINTERN;
  std::fclose(in);
  // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write. An
  // earlier error code is kept.
  if (std::fclose(out) != 0 && rc == ICM_OK) rc = ICM_EINVAL;
  return rc;
}

// The position goes back to the start before the cut, so that the next write does not resume at
// the old offset. The stream stays open and remains the caller's.
int IcmTruncFile(FILE *stream) {
  if (stream == nullptr) return ICM_EINTERN;
  std::rewind(stream);
  return IcmPTruncate(stream) == 0 ? ICM_OK : ICM_EINTERN;
}

// Replaces %y, %m, %d, %h, %t and %s by the parts of the local time, where %t is the minute, and
// %% by a single '%'. The text is built in a string first, so path is written only when the whole
// result fits.
int IcmExpandTemplate(const ZOR_UC *templ, time_t time, ZOR_UC *path, size_t path_size) {
  if (templ == nullptr || path == nullptr || path_size == 0) return ICM_EINVAL;
  // The raw template must fit too, even if its expansion would be shorter.
  if (strlenUc(templ) >= path_size) return ICM_EINVAL;
  struct tm tm {};
  localtime_cont_r(&time, &tm);
  IcmUcString out;
  for (const ZOR_UC *p = templ; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == 0) break;  // a final '%' is dropped
    ZOR_UC piece[16];
    p++;
    int value;
    switch (*p) {
      // tm_year counts from 1900 and tm_mon from 0, hence the two corrections: 124 becomes 2024
      // and 0 becomes 01.
      case 'y': value = tm.tm_year + 1900; break;
      case 'm': value = tm.tm_mon + 1; break;
      case 'd': value = tm.tm_mday; break;
      case 'h': value = tm.tm_hour; break;
      case 't': value = tm.tm_min; break;
      case 's': value = tm.tm_sec; break;
      // This continue belongs to the for loop and skips the number formatting below, for which
      // value would not be set.
      case '%': out += '%'; continue;
      default:
        DPTRCERR_IN(kIcmModule, tf, cU("%s: Illegal format in filename: %%%c"),
                    cU("IcmOpenTemplFile"), *p);
        // An unknown letter is traced and dropped together with its '%'; the expansion goes on and
        // can still return ICM_OK.
        continue;
    }
    snprintf_sUc(piece, 16, *p == 'y' ? cU("%04d") : cU("%02d"), value);
    out += piece;
  }
  if (out.size() + 1 > path_size) return ICM_ENOMEM;
  strcpy_sUc(path, path_size, out.c_str());
  return ICM_OK;
}

namespace {

// Index of a folder entry in the series of base: -1 for the base name
// itself, n for base_<n>, -2 for anything else.
long SeriesIndex(const ZOR_UC *entry, const ZOR_UC *base, size_t base_len) {
  if (strncmpUc(entry, base, base_len) != 0) return -2;
  const ZOR_UC *rest = entry + base_len;
  if (*rest == 0) return -1;
  // At least one digit must follow the underscore: for base "log", "log_12" gives 12, while
  // "log_", "log_a" and "logs" are no members of the series.
  if (*rest != '_' || !isdigitUc(rest[1])) return -2;
  long n = 0;
  for (rest++; *rest; rest++) {
    if (!isdigitUc(*rest)) return -2;
    n = n * 10 + (*rest - '0');
    if (n > 1000000000L) return -2;  // an index beyond any real series
  }
  return n;
}

// The start value -2 lies below both the base name's -1 and the numbers from 0 up, so a plain
// comparison ranks the candidates.
struct Favourite {
  IcmUcString name;
  long index = -2;  // -2: none chosen
};

// Finds the member with the highest number, whatever order the folder is read in. Comparison is
// numeric: from "log_9", "log" and "log_10" it picks "log_10". The scan's result goes to *rc,
// which the caller must check before using the returned value.
Favourite PickFavourite(const ZOR_UC *dir, const ZOR_UC *base, int *rc) {
  Favourite fav;
  size_t base_len = strlenUc(base);
  *rc = IcmPScanDir(dir, [&](const ZOR_UC *entry) {
    DPTRC(3, tf, cU("Entry: %s\n"), entry);
    long index = SeriesIndex(entry, base, base_len);
    if (index == -1) {
      DPTRC(2, tf, cU("Exact match of filename  \"%s\" and basename \"%s\"\n"), entry, base);
      // The base name is taken only while nothing else is chosen, so it never displaces a numbered
      // file.
      if (fav.index == -2) {
        fav.index = -1;
        fav.name = entry;
      }
    } else if (index >= 0) {
      DPTRC(2, tf, cU("Entry: \"%s\" with index: %d matches basename \"%s\"\n"), entry,
            static_cast<int>(index), base);
      // The strict comparison keeps the first entry seen when two have the same number, such as
      // "log_7" and "log_07".
      if (index > fav.index) {
        fav.index = index;
        fav.name = entry;
      }
    }
  });
  return fav;
}

}  // namespace

// Expands the template, looks for the newest member of that series in the folder and then
// continues it (append) or names its successor. The chosen name is returned in path even when open
// is 0 and no file is touched.
int IcmOpenTemplFile(const ZOR_UC *templ, time_t time, FILE **stream, ZOR_UC *path,
                     size_t path_size, int open, int append, int trace_file, long *size) {
  static const ZOR_UC *const fn = cU("IcmOpenTemplFile");
  if (size != nullptr) *size = 0;
  int rc = IcmExpandTemplate(templ, time, path, path_size);
  if (rc != ICM_OK) return rc;
  const ZOR_UC *base = IcmBasename(path);
  DPTRC(2, tf, cU("%s: filename: %s, basename: %s\n"), fn, path, base);
  ZOR_UC *dir = IcmDirname(path);
  if (dir == nullptr) return ICM_EINVAL;
  // Folder and base name are kept as own strings because path is overwritten further down; the
  // folder text from IcmDirname is on the heap and freed here.
  IcmUcString dirs(dir);
  std::free(dir);
  IcmUcString bases(base);
  Favourite fav = PickFavourite(dirs.c_str(), bases.c_str(), &rc);
  if (rc != 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Failed to open directory %s\n"), fn, dirs.c_str());
    return ICM_EINTERN;
  }
  // Without a member in the folder, path keeps the expanded template, so a series starts with the
  // bare base name.
  if (fav.index != -2) {
    DPTRC(2, tf, cU("Favorite filename: \"%s/%s\" with index: %d\n"), dirs.c_str(),
          fav.name.c_str(), static_cast<int>(fav.index));
    IcmUcString name = dirs + cU("/") + fav.name;
    if (name.size() + 1 > path_size) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: filename too long: %s/%s"), fn, dirs.c_str(),
                  fav.name.c_str());
      return ICM_ENOMEM;
    }
    if (!append) {
      // Three more characters are room for "_1" and the terminating zero.
      if (name.size() + 3 > path_size) {
        DPTRCERR_IN(kIcmModule, tf, cU("%s: filename too long: %s"), fn, name.c_str());
        return ICM_ENOMEM;
      }
      // The successor of "log" is "log_1", that of "log_9" is "log_10".
      if (fav.index == -1) {
        name += cU("_1");
      } else {
        ZOR_UC num[24];
        snprintf_sUc(num, 24, cU("%ld"), fav.index + 1);
        // SeriesIndex accepted the entry, so only digits follow the last underscore, and
        // underscores in the folder or base name are not hit. Leading zeros are not kept:
        // "log_007" is followed by "log_8".
        name.erase(name.rfind(static_cast<ZOR_UC>('_')) + 1);
        name += num;
        if (name.size() + 1 > path_size) {
          DPTRCERR_IN(kIcmModule, tf, cU("%s: filename too long: %s"), fn, name.c_str());
          return ICM_ENOMEM;
        }
      }
    }
    strcpy_sUc(path, path_size, name.c_str());
  }
  if (!open) return ICM_OK;
  const ZOR_UC *mode = append ? cU("a") : cU("w");
  // The size is reported for append only, where writing continues behind existing content. When
  // the size cannot be read, *size stays 0.
  if (append && size != nullptr) {
    long n = IcmPFileSize(path);
    if (n >= 0) *size = n;
  }
  DPTRC(2, tf, cU("%s: open file: %s with mode: %s\n"), fn, path, mode);
  FILE *fp;
  if (trace_file) {
    fp = CTrcInit(path, append ? 2 : 1, ct_level);
    // A return of stderr means here that the requested file was not opened, so it is turned into
    // the common failure case.
    if (fp == stderr) fp = nullptr;
  } else {
    fp = fopenUc(path, mode);
  }
  if (fp == nullptr) {
    // errno is saved first because the calls made for the trace line may change it.
    int err = errno;
    DPTRCERR_IN(kIcmModule, tf, cU("%s: could not open file: %s - error: %s (errno: %d)\n"), fn,
                path, A7sToUcsVola(std::strerror(err)), err);
    return ICM_EINTERN;
  }
  // Without a stream pointer an ordinary file is created, or emptied in mode "w", and closed
  // again; a trace file stays open.
  if (stream != nullptr)
    *stream = fp;
  else if (!trace_file)
    std::fclose(fp);
  return ICM_OK;
}

// Writes one trace line for 16 bytes: address, offset, hexadecimal digits in groups of four bytes
// and the printable characters. Null data or a negative length gives the heading and rules without
// rows.
void IcmBinDump(int first, const ZOR_UC *title, const void *data, int length) {
  static const ZOR_UC *const dashes =
      cU("------------------------------------------------------------------------\n");
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (data == nullptr || length < 0) length = 0;
  DpTrcEntry entry;
  DpTrcNoTiNoThr(tf, cU("Address    Offset  %s\n"), title != nullptr ? title : cU(""));
  DpTrcNoTiNoThr(tf, cU("%s"), dashes);
  for (int row = 0; row < length; row += 16) {
    ZOR_UC line[160];
    // Characters of the row written so far; ICM_PUT appends at this place. Besides the address, a
    // row needs 8 characters for the offset, 36 for the digits with gaps and 19 for the text part,
    // well within 160.
    size_t n = 0;
    // One piece of the row at a time; a literal format each, checked.
#define ICM_PUT(...)                                                                \
  do {                                                                              \
    int w_ = snprintf_sUc(line + n, sizeof line / sizeof line[0] - n, __VA_ARGS__); \
    if (w_ > 0) n += static_cast<size_t>(w_);                                       \
  } while (0)
    ICM_PUT(cU("%p  "), static_cast<const void *>(bytes + row));
    ICM_PUT(cU("%6.6d  "), row);
    for (int i = 0; i < 16; i++) {
      // A short last row is filled with blanks to keep the text column aligned: of 20 bytes, the
      // second row shows 4 and pads 12 places.
      if (row + i < length)
        ICM_PUT(cU("%2.2x"), bytes[row + i]);
      else
        ICM_PUT(cU("  "));
      if (i % 4 == 3) ICM_PUT(cU(" "));
    }
    ICM_PUT(cU("|"));
    for (int i = 0; i < 16; i++) {
      if (row + i < length) {
        unsigned char c = bytes[row + i];
        // Bytes from 0x80 up are shown as '.' whatever the locale says of them, as are control
        // characters such as a newline, which would break the row.
        ZOR_UC ch = c < 0x80 && std::isprint(c) ? static_cast<ZOR_UC>(c) : static_cast<ZOR_UC>('.');
        ICM_PUT(cU("%c"), ch);
      } else {
        ICM_PUT(cU(" "));
      }
    }
    ICM_PUT(cU("|\n"));
    DpTrcNoTiNoThr(tf, cU("%s"), line);
#undef ICM_PUT
  }
  DpTrcNoTiNoThr(tf, cU("%s"), dashes);
}
