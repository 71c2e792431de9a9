// A malloc that catches a write to freed memory from any library, preloaded
// into a program (LD_PRELOAD). Blocks whose size falls in one band (what the
// damaged heap chunks held) each get a page of their own, the block at the
// page's end and an inaccessible page behind it; a freed block's page becomes
// inaccessible for good and is never handed out again. A read or write through
// a dangling pointer, or past a block's end, then stops the program with
// SIGSEGV at the very instruction, whoever made it: our code, Dear ImGui,
// Irrlicht, Mesa or libc (a mutex unlocked after its object was freed). Other
// sizes go to glibc's malloc unchanged.
//
//   PAGEGUARD_MIN, PAGEGUARD_MAX   the band, in bytes (default 97..136)
//   PAGEGUARD_GB                   address space reserved (default 64 GiB)
//
// Each live guarded block is one memory mapping of its own: raise
// vm.max_map_count for large programs (scripts/stress does).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define PAGE 4096u
#define SLOT (2u * PAGE)  // the block's page and the guard page behind it

static void* (*real_malloc)(size_t);
static void (*real_free)(void*);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static size_t (*real_usable)(void*);

static char* region;  // reserved, inaccessible until a slot is handed out
static size_t slots;
static atomic_size_t next_slot;
static uint32_t* sizes;  // each slot's block size
static size_t band_min = 97, band_max = 136;

// dlsym may allocate before the real functions are known: from here.
static char bootstrap[1 << 16];
static atomic_size_t bootstrap_used;

static size_t env_size(const char* name, size_t fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  char* end = NULL;
  const unsigned long long n = strtoull(v, &end, 10);
  return (end && *end == '\0') ? (size_t)n : fallback;
}

static atomic_int initialising;

// At the first allocation, which may come before any constructor runs (from
// another library's). dlsym's own allocations meanwhile come from bootstrap.
static void pageguard_init(void) {
  if (atomic_exchange(&initialising, 1)) return;
  // free first: nothing glibc allocated may reach a free that does not know it.
  real_free = dlsym(RTLD_NEXT, "free");
  real_realloc = dlsym(RTLD_NEXT, "realloc");
  real_usable = dlsym(RTLD_NEXT, "malloc_usable_size");
  real_calloc = dlsym(RTLD_NEXT, "calloc");
  real_malloc = dlsym(RTLD_NEXT, "malloc");
  band_min = env_size("PAGEGUARD_MIN", band_min);
  band_max = env_size("PAGEGUARD_MAX", band_max);
  const size_t bytes = env_size("PAGEGUARD_GB", 64) << 30;
  slots = bytes / SLOT;
  void* r = mmap(NULL, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* s = mmap(NULL, slots * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (r == MAP_FAILED || s == MAP_FAILED) return;  // everything goes to glibc
  sizes = s;
  region = r;
}

static int is_bootstrap(const void* p) {
  return (const char*)p >= bootstrap && (const char*)p < bootstrap + sizeof bootstrap;
}

static int is_guarded(const void* p) {
  return region && (const char*)p >= region && (const char*)p < region + slots * SLOT;
}

static void* bootstrap_alloc(size_t n) {
  n = (n + 15) & ~(size_t)15;
  const size_t at = atomic_fetch_add(&bootstrap_used, n);
  return at + n <= sizeof bootstrap ? bootstrap + at : NULL;
}

static void* guarded_alloc(size_t n) {
  const size_t slot = atomic_fetch_add(&next_slot, 1);
  if (slot >= slots) return NULL;
  char* page = region + slot * SLOT;
  if (mprotect(page, PAGE, PROT_READ | PROT_WRITE) != 0) return NULL;
  sizes[slot] = (uint32_t)n;
  // At the page's end, 16-byte aligned: a write past the end meets the guard.
  return page + PAGE - ((n + 15) & ~(size_t)15);
}

static size_t guarded_size(const void* p) { return sizes[((const char*)p - region) / SLOT]; }

static void guarded_free(void* p) {
  char* page = region + ((char*)p - region) / SLOT * SLOT;
  madvise(page, PAGE, MADV_DONTNEED);
  mprotect(page, PAGE, PROT_NONE);
}

static int in_band(size_t n) { return region && n >= band_min && n <= band_max; }

__attribute__((constructor)) static void pageguard_start(void) {
  if (!real_malloc) pageguard_init();
}

void* malloc(size_t n) {
  if (!real_malloc) pageguard_init();
  if (!real_malloc) return bootstrap_alloc(n);
  if (in_band(n)) {
    void* p = guarded_alloc(n);
    if (p) return p;
  }
  return real_malloc(n);
}

void free(void* p) {
  if (!p || is_bootstrap(p)) return;
  if (is_guarded(p)) {
    guarded_free(p);
    return;
  }
  real_free(p);
}

void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return NULL;
  }
  const size_t n = count * size;
  if (!real_calloc) pageguard_init();
  if (!real_calloc) {
    void* p = bootstrap_alloc(n);
    if (p) memset(p, 0, n);
    return p;
  }
  if (in_band(n)) {
    void* p = guarded_alloc(n);  // a fresh page: zeros
    if (p) return p;
  }
  return real_calloc(count, size);
}

void* realloc(void* p, size_t n) {
  if (!p) return malloc(n);
  if (is_bootstrap(p) || is_guarded(p)) {
    const size_t old = is_guarded(p) ? guarded_size(p) : n;  // a bootstrap block: as much as asked
    void* q = malloc(n);
    if (!q) return NULL;
    memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
  }
  return real_realloc(p, n);
}

size_t malloc_usable_size(void* p) {
  if (!p) return 0;
  if (is_guarded(p)) return guarded_size(p);
  if (is_bootstrap(p)) return 0;
  return real_usable ? real_usable(p) : 0;
}
