// The KEY=value sub-parameter grammar of ICM parameter values.
#include <cstdlib>
#include <cstring>

#include "icm/icmint.h"
#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxpara_mt");

namespace {

ICM_PARSE_ENTRY *Entry(const ICM_PARSE_TAB *tab, int key) {
  for (int i = 0; i < tab->count; i++)
    if (tab->entries[i].key == key) return &tab->entries[i];
  return nullptr;
}

ICM_PARSE_ENTRY *EntryNamed(const ICM_PARSE_TAB *tab, const ZOR_UC *name) {
  for (int i = 0; i < tab->count; i++)
    if (strcmpUc(tab->entries[i].name, name) == 0) return &tab->entries[i];
  return nullptr;
}

ZOR_UC *CopyN(const ZOR_UC *s, size_t n) {
  auto *out = static_cast<ZOR_UC *>(std::malloc((n + 1) * sizeof(ZOR_UC)));
  if (out == nullptr) return nullptr;
  // s need not be terminated at n. A length of 0 still gives an allocated empty text, which lets
  // readers tell "KEY=" from a missing key.
  memcpyUc(out, s, n);
  out[n] = 0;
  return out;
}

// Stores the attribute key=value; ICM_ENOMEM when the copy fails.
int Assign(ICM_PARSE_TAB *tab, const ZOR_UC *key, const ZOR_UC *value, size_t value_len,
           const ZOR_UC *text) {
  ICM_PARSE_ENTRY *e = EntryNamed(tab, key);
  IcmUcString v(value, value_len);
  if (e == nullptr) {
    // The warning quotes the attribute's value; the whole text shows its key.
    DPTRCWARN_IN(kIcmModule, tf, cU("%s: unknown subparam \"%s\" for parameter: %s"),
                 cU("IcmParseSubParam"), v.c_str(), text);
    // An unknown key costs a warning only, so the rest of the text is still parsed.
    return ICM_OK;
  }
  ZOR_UC *copy = CopyN(value, value_len);
  if (copy == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: strdup failed for value: %s\n"), cU("IcmParseSubParam"),
                v.c_str());
    return ICM_ENOMEM;
  }
  // The old value goes only after the copy has succeeded. A key given twice therefore ends with
  // its last value.
  std::free(e->value);
  e->value = copy;
  return ICM_OK;
}

}  // namespace

// Cuts a private copy of the text into attributes and stores them in tab one by one. With ',' as
// separator, A=1, B = "x,y" gives A the value 1 and B the value "x,y" including its quotes. Values
// stored before a failure remain, so the caller frees the table's values in either case.
int IcmParseSubParam(ICM_PARSE_TAB *tab, const ZOR_UC *text, ZOR_UC separator) {
  static const ZOR_UC *const fn = cU("IcmParseSubParam");
  if (tab == nullptr || text == nullptr || *text == 0) return ICM_EINVAL;
  ZOR_UC *work = strdupUc(text);
  if (work == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: strdup failed for param: %s\n"), fn, text);
    return ICM_ENOMEM;
  }
  int rc = ICM_OK;
  ZOR_UC *p = work;
  while (rc == ICM_OK) {
    while (isspaceUc(*p)) p++;
    if (*p == 0) break;
    ZOR_UC *key = p;
    while (*p != 0 && *p != '=' && *p != separator) p++;
    // Without a '=' before the separator the item is dropped, which is not an error, and parsing
    // resumes behind it. An empty item between two separators ends up here too.
    if (*p == separator) {
      DPTRCWARN_IN(kIcmModule, tf, cU("%s: skip incomplete attribute \"%.*s\" in parameter: %s"),
                   fn, static_cast<int>(p - key), key, text);
      p++;
      continue;
    }
    if (*p == 0) {
      DPTRCWARN_IN(kIcmModule, tf, cU("%s: skip incomplete attribute \"%s\" in parameter: %s"), fn,
                   key, text);
      break;
    }
    // Overwriting the '=' or the blank before it ends the key in place. p must then step past the
    // '=', or the value loop could take the new terminator for the end of the text.
    ZOR_UC *key_end = p;
    while (key_end > key && isspaceUc(key_end[-1])) key_end--;
    *key_end = 0;
    p++;
    while (isspaceUc(*p)) p++;
    ZOR_UC *value = p;
    bool quoted = false;
    // Each quote toggles the state, so a separator between quotes belongs to the value. A quote
    // left open takes everything up to the end of the text.
    while (*p != 0 && (quoted || *p != separator)) {
      if (*p == '"') quoted = !quoted;
      p++;
    }
    ZOR_UC *value_end = p;
    while (value_end > value && isspaceUc(value_end[-1])) value_end--;
    if (*p == separator) p++;
    rc = Assign(tab, key, value, static_cast<size_t>(value_end - value), text);
  }
  std::free(work);
  return rc;
}

// The returned text belongs to the table and is valid until the key is set again or the values are
// freed.
const ZOR_UC *IcmGetSubParam(const ICM_PARSE_TAB *tab, int key) {
  if (tab == nullptr) return nullptr;
  ICM_PARSE_ENTRY *e = Entry(tab, key);
  return e != nullptr ? e->value : nullptr;
}

int IcmSetSubParam(ICM_PARSE_TAB *tab, int key, const ZOR_UC *value) {
  if (tab == nullptr || value == nullptr) return ICM_EINVAL;
  ICM_PARSE_ENTRY *e = Entry(tab, key);
  if (e == nullptr) return ICM_EINVAL;
  // Copying before freeing lets value point to the entry's current text.
  ZOR_UC *copy = strdupUc(value);
  if (copy == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: strdup failed for value: %s\n"), cU("IcmSetSubParam"),
                value);
    return ICM_ENOMEM;
  }
  std::free(e->value);
  e->value = copy;
  return ICM_OK;
}

// With all set, entries without a value appear as "KEY="; otherwise they are skipped. length
// excludes the terminator and stays 0 on failure.
int IcmPrintSubParam(const ICM_PARSE_TAB *tab, int separator, size_t size, unsigned char all,
                     ZOR_UC *buffer, size_t *length) {
  if (length != nullptr) *length = 0;
  if (tab == nullptr || buffer == nullptr || size == 0) return ICM_EINVAL;
  buffer[0] = 0;
  size_t n = 0;
  bool first = true;
  for (int i = 0; i < tab->count; i++) {
    const ICM_PARSE_ENTRY &e = tab->entries[i];
    if (e.value == nullptr && !all) continue;
    const ZOR_UC *value = e.value != nullptr ? e.value : cU("");
    // Counts separator, name, '=' and value; the terminator is added in the test. A first entry
    // PORT=80 needs 7, so size must be at least 8.
    size_t need = (first ? 0 : 1) + strlenUc(e.name) + 1 + strlenUc(value);
    if (n + need + 1 > size) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: insufficient space providedfor parameter (%d/%d)"),
                  cU("IcmParseSubParam"), static_cast<int>(n + need + 1), static_cast<int>(size));
      buffer[0] = 0;
      return ICM_EINVAL;
    }
    if (!first) buffer[n++] = static_cast<ZOR_UC>(separator);
    first = false;
    for (const ZOR_UC *s = e.name; *s; s++) buffer[n++] = *s;
    buffer[n++] = '=';
    for (const ZOR_UC *s = value; *s; s++) buffer[n++] = *s;
    buffer[n] = 0;
  }
  if (length != nullptr) *length = n;
  return ICM_OK;
}

// Header and rows share one block, so a copy is released with IcmFreeParseTab for the values and
// then free for the block. Names are shared with the source and must outlive the copy.
int IcmCopyParseTab(const ICM_PARSE_TAB *source, ICM_PARSE_TAB **copy) {
  if (copy == nullptr) return ICM_EINVAL;
  *copy = nullptr;
  if (source == nullptr || source->count < 0) return ICM_EINVAL;
  size_t bytes =
      sizeof(ICM_PARSE_TAB) + static_cast<size_t>(source->count) * sizeof(ICM_PARSE_ENTRY);
  auto *block = static_cast<ICM_PARSE_TAB *>(std::malloc(bytes));
  if (block == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: failed to allocate %d bytes\n"), cU("IcmCopyParseTab"),
                static_cast<int>(bytes));
    return ICM_ENOMEM;
  }
  block->entries = reinterpret_cast<ICM_PARSE_ENTRY *>(block + 1);
  block->count = source->count;
  // The values are set to null before the first is copied, so IcmFreeParseTab can clean up after a
  // failure halfway.
  for (int i = 0; i < source->count; i++)
    block->entries[i] = {source->entries[i].key, source->entries[i].name, nullptr};
  for (int i = 0; i < source->count; i++) {
    const ZOR_UC *value = source->entries[i].value;
    if (value == nullptr) continue;
    block->entries[i].value = strdupUc(value);
    if (block->entries[i].value == nullptr) {
      DPTRCERR_IN(kIcmModule, tf, cU("%s: strdup failed for value: %s\n"), cU("IcmCopyParseTab"),
                  value);
      IcmFreeParseTab(block);
      std::free(block);
      return ICM_ENOMEM;
    }
  }
  *copy = block;
  return ICM_OK;
}

// Frees the values only, not the rows or tab itself, and nulls them so that a second call frees
// nothing twice.
int IcmFreeParseTab(ICM_PARSE_TAB *tab) {
  if (tab == nullptr) return ICM_OK;
  for (int i = 0; i < tab->count; i++) {
    std::free(tab->entries[i].value);
    tab->entries[i].value = nullptr;
  }
  return ICM_OK;
}
