// UUIDs for the Java side and kernel services, their text form, and
// resumable Base64 (own alphabet) and Base32 (RFC 4648) coders.
//
// A UUID is taken from the platform's time-based RFC 4122 version-1
// generator and re-packed into the kernel's 16-byte layout, node first:
//   k0-k5  = g10-g15 (node)
//   k6     = g6 << 4 | g7 >> 4           k7 = g7 & 0x0F | (g8 & 0x20 ? 0xE0 : 0xD0)
//   k8     = g4 >> 2 | 0x80              k9 = (g4 << 5) & 0x60 | g5 >> 3 | 0x80
//   k10    = g5 << 5 | g0 >> 3           k11..k13 likewise from g0..g3
//   k14    = g3 << 5 | g8 & 0x1F         k15 = g9
// The generator runs under the module's own critical section.
//
// Creation results: PF_UUID_OK; PF_UUID_ELOCK the lock failed;
// PF_UUID_EVERSION the generator gave no version-1 RFC 4122 UUID (the
// generator bytes are stored unchanged). Coder results: PF_UUID_OK done;
// PF_UUID_EINVAL a null argument or, for the decoders, malformed input;
// PF_UUID_EFULL the output ran full (cursors stand after the last complete
// group, so the call can be resumed with more room; a room below the next
// group moves nothing). A Base64 line feed that is due goes
// out by itself when its group does not fit behind it (line_groups then
// carries the restarted count).
#pragma once

#include <cstdint>

#include "zortypes.h"

// Results. Creation and the coders each use their own: ELOCK and EFULL
// share a value but never a function.
enum : int {
  PF_UUID_OK = 0,
  PF_UUID_EINVAL = 1,    // a null argument or malformed input
  PF_UUID_ELOCK = 2,     // creation: the generator's lock failed
  PF_UUID_EFULL = 2,     // coders: the output ran full
  PF_UUID_EVERSION = 3,  // creation: not a version-1 RFC 4122 UUID
};

int pfcreate_zor_uuid(unsigned char uuid[16]);
int pfcreate_zor_uuid_save(unsigned char uuid[16]);
// lock 0: the caller serialises the generator; order 0: generator form.
int pfcreate_zor_uuid_spec(unsigned char uuid[16], int lock, int order);
int pfcreate_zor_uuids(unsigned char (*uuids)[16], int count);
// As _save; on failure 16 pseudo-random bytes with version 4 and the RFC
// variant, and the failure code.
int pfcreate_zor_uuid_force(unsigned char uuid[16]);
int pfget_uuid(unsigned char g[16]);
int check_variant_version(const unsigned char g[16]);
int pfuuid_init(void);

int pfuuid_host(const unsigned char *src, int size, unsigned char *dst);
int pfuuid_net(const unsigned char *src, unsigned char *dst, unsigned *len);
// 32 upper-case hex digits and a NUL; PF_UUID_EINVAL when *len is 32 or
// less.
int pfuuid_print(const unsigned char *uuid, char *buf, unsigned *len);
void print_uuid(void);

int pfuuid_encodeBase64Uc(ZOR_UC **out, ZOR_UC *out_end, const unsigned char **in,
                          const unsigned char *in_end, int *line_groups);
int pfuuid_decodeBase64Uc(unsigned char **out, unsigned char *out_end, const ZOR_UC **in,
                          const ZOR_UC *in_end);
int pfuuid_encodeBase32Uc(ZOR_UC **out, ZOR_UC *out_end, const unsigned char **in,
                          const unsigned char *in_end);
int pfuuid_decodeBase32Uc(unsigned char **out, unsigned char *out_end, const ZOR_UC **in,
                          const ZOR_UC *in_end);

// Internal: generator form to kernel form, and the generator itself
// (replaceable so that tests can feed chosen generator UUIDs; null restores
// the platform's).
void PfIUuidToKernel(const unsigned char g[16], unsigned char k[16]);
typedef void (*PF_UUID_GEN)(unsigned char g[16]);
void PfISetUuidGenerator(PF_UUID_GEN gen);
// Platform functions: a time-based UUID from the system's generator, and
// the process id.
void PfPUuidGenerate(unsigned char g[16]);
uint32_t PfPProcessId(void);
