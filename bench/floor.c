// This machine's floor for a durable install of an archive, for bench/install.sh (not a
// test): what the least such an install can cost here, with none of the updater's checks,
// journal, window or staging.
//   inflate: every entry (the archive read into memory first) inflated with zlib and its
//            CRC-32 checked, on two threads taking the largest entries first, nothing
//            written: the wall time, for scale;
//   durable: the same on two threads, each entry inflated in 1 MiB chunks, each chunk
//            written as it comes (inflating overlaps writing), its CRC-32 checked, then the
//            file flushed (fsync) and closed, into a fresh folder on the same file system:
//            the wall time. This is the floor the updater is held to.
//   copy:    the durable work again into a second fresh folder while a third thread writes
//            the whole archive, as it is, into the file COPY (in 4 MiB parts, not flushed):
//            the same work with the copy of the archive the updater leaves beside itself;
//   floor ARCHIVE OUT_FOLDER [COPY]   prints "inflate SECONDS", "durable SECONDS" and, with
//            COPY, "copy SECONDS" (the second folder is OUT_FOLDER with "-copy" added)
// Built for Windows too (MinGW-w64 with its POSIX threads), to run under wine beside the
// updater: the same work through wine's file calls, its flush being FlushFileBuffers.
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

#ifdef _WIN32
#include <io.h>
#define fsync _commit
#define mkdir(path, mode) mkdir(path)
#define OPEN_FLAGS (O_WRONLY | O_CREAT | O_EXCL | O_BINARY)
#else
#define OPEN_FLAGS (O_WRONLY | O_CREAT | O_EXCL)
#endif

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

static const char* outFolder;
enum { kChunk = 1 << 20 };

// One entry inflated chunk by chunk straight into its new file, then flushed.
static void WriteDurably(const Entry* e, unsigned char* chunk) {
    char path[1200];
    snprintf(path, sizeof path, "%s/%s", outFolder, e->name);
    int fd = open(path, OPEN_FLAGS, 0644);
    if (fd < 0) Fail(path);
    uint32_t crc = 0;
    uint64_t total = 0;
    z_stream z = {0};
    if (e->method != 0 && inflateInit2(&z, -15) != Z_OK) Fail("inflateInit2");
    z.next_in = data + e->offset;
    z.avail_in = (uInt)e->packed;
    for (int done = e->size == 0; !done;) {
        size_t n;
        if (e->method == 0) {
            n = e->size - total < kChunk ? (size_t)(e->size - total) : kChunk;
            memcpy(chunk, data + e->offset + total, n);
            done = total + n == e->size;
        } else {
            z.next_out = chunk;
            z.avail_out = kChunk;
            int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) Fail(e->name);
            n = kChunk - z.avail_out;
            done = r == Z_STREAM_END;
        }
        crc = (uint32_t)crc32(crc, chunk, (uInt)n);
        total += n;
        if (n && write(fd, chunk, n) != (ssize_t)n) Fail(path);
    }
    if (e->method != 0) inflateEnd(&z);
    if (crc != e->crc || total != e->size) Fail("CRC mismatch");
    if (e->size != 0 && fsync(fd) != 0) Fail(path);
    close(fd);
}

static const char* copyPath;

// The whole archive into copyPath, as it is.
static void* Copy(void* unused) {
    (void)unused;
    int fd = open(copyPath, OPEN_FLAGS, 0644);
    if (fd < 0) Fail(copyPath);
    for (size_t done = 0; done < dataSize;) {
        size_t part = dataSize - done < (4u << 20) ? dataSize - done : (4u << 20);
        if (write(fd, data + done, part) != (ssize_t)part) Fail(copyPath);
        done += part;
    }
    close(fd);
    return NULL;
}

static void* Durable(void* unused) {
    (void)unused;
    unsigned char* chunk = malloc(kChunk);
    for (;;) {
        pthread_mutex_lock(&lock);
        int i = next++;
        pthread_mutex_unlock(&lock);
        if (i >= count) break;
        if (entries[i].name[strlen(entries[i].name) - 1] != '/') WriteDurably(&entries[i], chunk);
    }
    free(chunk);
    return NULL;
}

// The durable work into `folder` (its entries' folders made first, outside the clock), with
// the archive's copy written beside it when `withCopy`: the wall time.
static double DurableInto(const char* folder, int withCopy) {
    outFolder = folder;
    char path[1200];
    for (int i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", folder, entries[i].name);
        for (char* p = path + strlen(folder) + 1; *p; ++p)
            if (*p == '/') *p = 0, mkdir(path, 0755), *p = '/';
    }
    next = 0;
    double start = Now();
    pthread_t threads[3];
    for (int t = 0; t < 2; ++t) pthread_create(&threads[t], NULL, Durable, NULL);
    if (withCopy) pthread_create(&threads[2], NULL, Copy, NULL);
    for (int t = 0; t < 2 + withCopy; ++t) pthread_join(threads[t], NULL);
    return Now() - start;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) Fail("usage: floor ARCHIVE OUT_FOLDER [COPY]");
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

    for (int i = 0; i < count; ++i) free(entries[i].out);

    double durable = DurableInto(argv[2], 0);
    printf("inflate %.3f\ndurable %.3f\n", inflated, durable);
    if (argc == 4) {
        char second[1200];
        snprintf(second, sizeof second, "%s-copy", argv[2]);
        mkdir(second, 0755);
        copyPath = argv[3];
        printf("copy %.3f\n", DurableInto(second, 1));
    }
    return 0;
}
