/* Counts the heap allocations made while `quaverly_bench_counting` is set,
 * by standing in for the C allocator and forwarding to glibc's own. */
#include <stdlib.h>

volatile int quaverly_bench_counting;
volatile long quaverly_bench_allocations;

#ifdef __GLIBC__
const int quaverly_bench_counts_allocations = 1;

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    if (quaverly_bench_counting)
        ++quaverly_bench_allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (quaverly_bench_counting)
        ++quaverly_bench_allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    if (quaverly_bench_counting)
        ++quaverly_bench_allocations;
    return __libc_realloc(p, size);
}
#else
const int quaverly_bench_counts_allocations = 0;
#endif
