#include "core/ProcessAllocator.h"

#include <malloc.h>

void SetUpProcessAllocator()
{
    static const bool fixedThreshold = ::mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;
    (void)fixedThreshold;
}
