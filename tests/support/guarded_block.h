// guarded_block.h - two pages, the second mapped PROT_NONE, so that a
// block of n bytes placed at the end of the first ends right at the guard:
// any byte read or written past it is a fault.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace icv_test {

// Two pages, the second inaccessible: a block of n bytes ends at the guard.
class guarded_block {
public:
    guarded_block() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        base_ = static_cast<unsigned char *>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ != MAP_FAILED) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~guarded_block() {
        if (base_ != MAP_FAILED) munmap(base_, 2 * page_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    unsigned char *tail(size_t n) { return base_ + page_ - n; }

private:
    size_t page_;
    unsigned char *base_;
};

}  // namespace icv_test
