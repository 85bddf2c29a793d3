// A conversion cache block built by hand for tests: header, no lookup rows,
// free areas and an empty cache07 area at the end.
#pragma once

#include <cstdlib>
#include <cstring>

#include "include/zoruc.h"
#include "krn/rscp/core/rscpmc.h"

class TestBlock {
 public:
  explicit TestBlock(uint32_t length = 100000, uint32_t cache07 = 64) {
    ccc_ = static_cast<rscpCCC_t *>(calloc(1, length));
    ccc_->header_id = RSCP_CCC_HEADER_ID;
    ccc_->buffer_version = RSCP_BUFVER_INITIALIZED;
    memcpyUc(ccc_->eyecatcher, cU(">>RSCPCCC<< "), 12);
    memcpyUc(ccc_->kind_of_memory, cU("malloc      "), 12);
    ccc_->length = length;
    ccc_->cache07_size = cache07;
    ccc_->tcp01_map_offset = RSCP_CCC_HEADER_SIZE;
    // The first T1 boundary behind the header.
    ccc_->first_t1 = ccc_->end_t1 =
        (RSCP_CCC_HEADER_SIZE + RSCP_T1_SIZE - 1) / RSCP_T1_SIZE * RSCP_T1_SIZE;
    ccc_->first_t2 = ccc_->end_t2 = length - cache07;
    ccc_->first_t7 = ccc_->end_t7 = length;
    previous_ = rscpmp.exchange(ccc_);
    state_ = h_ccc_state.load();
    rscpss__set_h_ccc_state(CCC_initialized);
  }
  ~TestBlock() {
    rscpss__set_h_ccc_state(state_);
    rscpmp.store(previous_);
    free(ccc_);
  }
  rscpCCC_t *operator->() const { return ccc_; }
  rscpCCC_t *get() const { return ccc_; }

 private:
  rscpCCC_t *ccc_;
  rscpCCC_t *previous_;
  int state_;
};
