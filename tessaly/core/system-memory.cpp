#include "core/system-memory.h"

#include <cstdlib>  // any C library header tells whether this is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaly::SystemMemory {

void returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnLargeAllocationsWhenFreed() {
#if defined(__GLIBC__)
    static const bool set = mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;
    (void)set;
#endif
}

}  // namespace tessaly::SystemMemory
