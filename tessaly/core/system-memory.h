#pragma once

namespace tessaly::SystemMemory {

/// Hands the allocator's free memory back to the system: glibc keeps what was
/// freed for reuse, which after a burst of connections or a large upload
/// would leave an idle service holding tens of megabytes. Elsewhere a no-op.
void returnFreeMemory();

/// From now on, every allocation of a megabyte or more gets its own mapping,
/// returned as soon as it is freed. glibc would otherwise raise its mmap
/// threshold after the first such buffer and serve the next ones from a
/// thread's heap, whose free top it keeps. Elsewhere a no-op.
void returnLargeAllocationsWhenFreed();

}  // namespace tessaly::SystemMemory
