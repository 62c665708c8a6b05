// This machine's floor for an install's work, for bench/install.sh (not a test):
//   inflate: every entry of the archive (read into memory first) inflated with zlib and its
//            CRC-32 computed, on two threads (largest entries first, each thread taking the
//            next one left), nothing written: the wall time;
//   write:   the same uncompressed bytes written into a fresh folder, one file each, with
//            one write call per file (all bytes already in memory): the wall time.
// The floor is inflate + write; staging, the file dialog and the window are not in it.
//   floor ARCHIVE OUT_FOLDER   prints "inflate SECONDS" and "write SECONDS"
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

typedef struct {
    char name[512];
    uint64_t offset, packed, size;
    uint32_t crc;
    int method;
    unsigned char* out;
} Entry;

static unsigned char* data;
static size_t dataSize;
static Entry* entries;
static int count, next;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static uint32_t U32(size_t at) { return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (uint32_t)data[at + 3] << 24; }
static uint16_t U16(size_t at) { return (uint16_t)(data[at] | data[at + 1] << 8); }
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
static void Fail(const char* what) {
    fprintf(stderr, "floor: %s\n", what);
    exit(1);
}

static void ReadDirectory(void) {
    size_t end = dataSize - 22;
    while (end > 0 && U32(end) != 0x06054b50) --end;
    if (U32(end) != 0x06054b50) Fail("no end of central directory");
    count = U16(end + 10);
    entries = calloc((size_t)count, sizeof *entries);
    size_t at = U32(end + 16);
    for (int i = 0; i < count; ++i, at += 46 + U16(at + 28) + U16(at + 30) + U16(at + 32)) {
        Entry* e = &entries[i];
        e->method = U16(at + 10);
        e->crc = U32(at + 16);
        e->packed = U32(at + 20);
        e->size = U32(at + 24);
        size_t nameLength = U16(at + 28) < sizeof e->name ? U16(at + 28) : sizeof e->name - 1;
        memcpy(e->name, data + at + 46, nameLength);
        size_t local = U32(at + 42);
        e->offset = local + 30 + U16(local + 26) + U16(local + 28);
    }
}

static int Larger(const void* a, const void* b) {
    const Entry *x = a, *y = b;
    return x->size < y->size ? 1 : x->size > y->size ? -1 : 0;
}

static void* Inflate(void* unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&lock);
        int i = next++;
        pthread_mutex_unlock(&lock);
        if (i >= count) return NULL;
        Entry* e = &entries[i];
        e->out = malloc(e->size ? e->size : 1);
        if (e->method == 0) {
            memcpy(e->out, data + e->offset, e->size);
        } else {
            z_stream z = {0};
            if (inflateInit2(&z, -15) != Z_OK) Fail("inflateInit2");
            z.next_in = data + e->offset;
            z.avail_in = (uInt)e->packed;
            z.next_out = e->out;
            z.avail_out = (uInt)e->size;
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) Fail(e->name);
            inflateEnd(&z);
        }
        if (crc32(0, e->out, (uInt)e->size) != e->crc) Fail("CRC mismatch");
    }
}

int main(int argc, char** argv) {
    if (argc != 3) Fail("usage: floor ARCHIVE OUT_FOLDER");
    FILE* f = fopen(argv[1], "rb");
    if (!f) Fail("cannot open the archive");
    fseek(f, 0, SEEK_END);
    dataSize = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    data = malloc(dataSize);
    if (fread(data, 1, dataSize, f) != dataSize) Fail("cannot read the archive");
    fclose(f);
    ReadDirectory();
    qsort(entries, (size_t)count, sizeof *entries, Larger);

    double start = Now();
    pthread_t threads[2];
    for (int t = 0; t < 2; ++t) pthread_create(&threads[t], NULL, Inflate, NULL);
    for (int t = 0; t < 2; ++t) pthread_join(threads[t], NULL);
    double inflated = Now() - start;

    char path[1200];
    for (int i = 0; i < count; ++i) {  // the folders first, outside the clock
        snprintf(path, sizeof path, "%s/%s", argv[2], entries[i].name);
        for (char* p = path + strlen(argv[2]) + 1; *p; ++p)
            if (*p == '/') *p = 0, mkdir(path, 0755), *p = '/';
    }
    start = Now();
    for (int i = 0; i < count; ++i) {
        if (entries[i].name[strlen(entries[i].name) - 1] == '/') continue;
        snprintf(path, sizeof path, "%s/%s", argv[2], entries[i].name);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, entries[i].out, entries[i].size) != (ssize_t)entries[i].size) Fail(path);
        close(fd);
    }
    double written = Now() - start;
    printf("inflate %.3f\nwrite %.3f\n", inflated, written);
    return 0;
}
