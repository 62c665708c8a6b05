/* Preloaded into 32-bit wine when it runs under qemu-user (kernels built with 32-bit
   emulation switched off). qemu-user 7.2 ignores MAP_FIXED_NOREPLACE and hands back some
   other address, which makes wine's address-space reservation recurse through the whole
   32-bit space in 64 KiB steps: about a minute per process start. Give the flag its kernel
   meaning instead: look the range up in the guest's own /proc/self/maps and map it
   MAP_FIXED only when it is free.

   Built with -nostdlib against the i386 libc that wine32 already pulls in, so no 32-bit
   development packages are needed; hence the hand-written declarations. */
typedef unsigned int size_t;
typedef long off_t;
typedef long long off64_t;

#define MAP_FIXED 0x10
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define RTLD_NEXT ((void*)-1l)

extern void* dlsym(void*, const char*);
extern int* __errno_location(void);
extern int open(const char*, int, ...);
extern int read(int, void*, size_t);
extern int close(int);

static unsigned long hex(const char** p) {
    unsigned long v = 0;
    for (;; ++*p) {
        char c = **p;
        if (c >= '0' && c <= '9') v = v * 16 + (unsigned long)(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + (unsigned long)(c - 'a' + 10);
        else return v;
    }
}

/* 1 when [start, end) overlaps a mapping, 0 when it is free, -1 when the map is unreadable. */
static int overlaps(unsigned long start, unsigned long end) {
    static char buf[1 << 17];
    int fd = open("/proc/self/maps", 0), n = 0, r;
    if (fd < 0) return -1;
    while (n < (int)sizeof buf - 1 && (r = read(fd, buf + n, sizeof buf - 1 - (size_t)n)) > 0) n += r;
    close(fd);
    buf[n] = 0;
    for (const char* p = buf; *p;) {
        unsigned long lo = hex(&p);
        if (*p++ != '-') return -1;
        unsigned long hi = hex(&p);
        if (lo < end && start < hi) return 1;
        while (*p && *p != '\n') ++p;
        if (*p) ++p;
    }
    return 0;
}

/* Threads of one process must not interleave here: the map buffer is shared, and a range
   found free must still be free when it is mapped. */
static volatile int lock_word;
static void lock(void) {
    while (__sync_lock_test_and_set(&lock_word, 1)) {
    }
}
static void unlock(void) { __sync_lock_release(&lock_word); }

typedef void* (*map_fn)(void*, size_t, int, int, int, off64_t);

/* MAP_FIXED_NOREPLACE done by hand: busy by the guest's map means EEXIST, free means map
   it there outright. (Asking qemu for the range as a plain hint first is no use: it keeps
   free ranges out of hint placement and its answers broke wine's own bookkeeping.) */
static void* map_noreplace(map_fn real, void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
    flags &= ~MAP_FIXED_NOREPLACE;
    unsigned long a = (unsigned long)addr;
    switch (overlaps(a, a + len)) {
    case 1: *__errno_location() = EEXIST; return (void*)-1;
    case 0: return real(addr, len, prot, flags | MAP_FIXED, fd, off);
    default: return real(addr, len, prot, flags, fd, off);
    }
}

static void* guarded(map_fn real, void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
    if (!(flags & MAP_FIXED_NOREPLACE)) return real(addr, len, prot, flags, fd, off);
    lock();
    void* got = map_noreplace(real, addr, len, prot, flags, fd, off);
    unlock();
    return got;
}

static void* (*real_mmap)(void*, size_t, int, int, int, off_t);
static void* (*real_mmap64)(void*, size_t, int, int, int, off64_t);

static void* call_mmap(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
    return real_mmap(addr, len, prot, flags, fd, (off_t)off);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (!real_mmap) real_mmap = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    return guarded(call_mmap, addr, len, prot, flags, fd, off);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
    if (!real_mmap64) real_mmap64 = (void* (*)(void*, size_t, int, int, int, off64_t))dlsym(RTLD_NEXT, "mmap64");
    return guarded(real_mmap64, addr, len, prot, flags, fd, off);
}
