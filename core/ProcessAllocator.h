// Allocator settings for the whole process, set once by each program at its start (before
// any thread of its own begins), not by the objects that profit from them.
#pragma once

// The engine's lists grow by doubling. By default the allocator raises its threshold for
// blocks of their own each time such a block is freed, and smaller blocks then come from its
// heap, which keeps freed memory: the lists a run has outgrown would stay with the process
// beside the ones that replaced them. A fixed threshold keeps every large block a mapping of
// its own, given back when it is freed. Calling it again changes nothing.
void SetUpProcessAllocator();
