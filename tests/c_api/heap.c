/* Where the library's memory comes from: this program takes the place of the C heap (malloc,
 * calloc, realloc, the aligned forms and free, over glibc's own) and counts what is asked of it
 * while an ostr_ call runs, with a counting allocator given to the context. The one-shot calls
 * must take nothing from the heap, on good data or bad; a stream only the bookkeeping of its
 * threads, a few KiB whatever its length, while its buffers come from the allocator. Every
 * block the allocator gave is back once the context is freed.
 *
 * usage: heap FILE...
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostr.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

/* The heap, counted while Watching; threads of the library's streams may call it too. */
static int Watching;
static size_t HeapBytes, HeapBlocks;

static void Count(size_t size) {
    if (__atomic_load_n(&Watching, __ATOMIC_SEQ_CST)) {
        __atomic_fetch_add(&HeapBytes, size, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&HeapBlocks, 1, __ATOMIC_SEQ_CST);
    }
}
void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    Count(size);
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    Count(size);
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : 12; /* ENOMEM */
}
void free(void* block) {
    __libc_free(block);
}

/* The context's allocator: every byte it gives and takes back. */
typedef struct {
    size_t Bytes, Blocks, Outstanding;
} Tally;
static void* Give(void* opaque, size_t size) {
    Tally* tally = opaque;
    void* block = __libc_malloc(size);
    if (block) {
        __atomic_fetch_add(&tally->Bytes, size, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&tally->Blocks, 1, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&tally->Outstanding, 1, __ATOMIC_SEQ_CST);
    }
    return block;
}
static void Take(void* opaque, void* block, size_t size) {
    Tally* tally = opaque;
    (void)size;
    __atomic_fetch_sub(&tally->Outstanding, 1, __ATOMIC_SEQ_CST);
    __libc_free(block);
}

static void Watch(void) {
    __atomic_store_n(&HeapBytes, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&HeapBlocks, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&Watching, 1, __ATOMIC_SEQ_CST);
}
static size_t Unwatch(void) {
    __atomic_store_n(&Watching, 0, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&HeapBytes, __ATOMIC_SEQ_CST);
}

static int Status;
static void Check(int ok, const char* name, const char* what) {
    if (!ok) {
        fprintf(stderr, "heap: %s: %s\n", name, what);
        Status = 1;
    }
}

/* The framed stream, whole input in and all output out in 64 KiB steps. */
static size_t Stream(ostr_stream* stream, const unsigned char* data, size_t size,
                     unsigned char* out, size_t capacity, ostr_error* error) {
    size_t given = 0, have = 0;
    int finished = 0;
    *error = stream ? OSTR_OK : OSTR_ERROR_MEMORY;
    while (stream && !finished && *error == OSTR_OK) {
        size_t consumed = 0, produced = 0;
        const size_t in = size - given < 65536 ? size - given : 65536;
        const size_t room = capacity - have < 65536 ? capacity - have : 65536;
        *error = ostr_stream_process(stream, data + given, in, &consumed, out + have, room,
                                     &produced, given + in == size, &finished);
        given += consumed;
        have += produced;
    }
    return have;
}

/* Streams may take this much of the heap: the states the C++ runtime makes for their
 * threads. */
#define StreamBookkeeping (4u << 10)

int main(int argc, char** argv) {
    size_t streamHeap = 0, streamBlocks = 0, oneShotHeap = 0;
    Tally tally = {0, 0, 0};
    for (int i = 1; i < argc; ++i) {
        FILE* file = fopen(argv[i], "rb");
        if (!file) return 2;
        fseek(file, 0, SEEK_END);
        const size_t size = (size_t)ftell(file);
        fseek(file, 0, SEEK_SET);
        unsigned char* source = __libc_malloc(size + 1);
        if (fread(source, 1, size, file) != size) return 2;
        fclose(file);
        const size_t bound = ostr_compress_bound(size) + (8u << 20);
        unsigned char* packed = __libc_malloc(bound);
        unsigned char* restored = __libc_malloc(bound);
        const ostr_settings settings = {256, 64};
        const ostr_allocator counting = {Give, Take, &tally};

        Watch();
        ostr_context* context = ostr_context_create(&counting);
        size_t packedSize = 0, restoredSize = 0;
        const ostr_error compressed =
            ostr_compress(context, &settings, source, size, packed, bound, &packedSize);
        ostr_header header;
        const ostr_error read = ostr_read_header(packed, packedSize, &header);
        const ostr_error decompressed =
            ostr_decompress(context, packed, packedSize, restored, size, &restoredSize);
        const ostr_error tooSmall = ostr_compress(
            context, &settings, source, size, packed + packedSize, packedSize / 2, &restoredSize);
        packed[packedSize / 2] ^= 0x10;
        const ostr_error damaged =
            ostr_decompress(context, packed, packedSize, packed + packedSize, size, &restoredSize);
        packed[packedSize / 2] ^= 0x10;
        const ostr_error truncated =
            ostr_decompress(context, packed, 10, restored + size, size, &restoredSize);
        oneShotHeap += Unwatch();
        Check(context && compressed == OSTR_OK && read == OSTR_OK && decompressed == OSTR_OK &&
                  memcmp(restored, source, size) == 0,
              argv[i], "the one-shot round trip failed");
        Check(tooSmall == OSTR_ERROR_DESTINATION_TOO_SMALL && truncated == OSTR_ERROR_CORRUPT &&
                  (damaged == OSTR_ERROR_CORRUPT || size < 64),
              argv[i], "a bad call was not refused");

        Watch();
        ostr_error streamed;
        ostr_stream* coder = ostr_stream_compress(context, &settings, 1, 2);
        const size_t framedSize = Stream(coder, source, size, packed, bound, &streamed);
        ostr_stream_free(coder);
        ostr_error unstreamed = OSTR_ERROR_MEMORY;
        ostr_stream* decoder = streamed == OSTR_OK ? ostr_stream_decompress(context, 2) : NULL;
        restoredSize = Stream(decoder, packed, framedSize, restored, bound, &unstreamed);
        ostr_stream_free(decoder);
        const size_t heap = Unwatch();
        streamHeap = heap > streamHeap ? heap : streamHeap;
        streamBlocks = HeapBlocks > streamBlocks ? HeapBlocks : streamBlocks;
        Check(unstreamed == OSTR_OK && restoredSize == size && memcmp(restored, source, size) == 0,
              argv[i], "the framed round trip failed");
        ostr_context_free(context);
        Check(tally.Outstanding == 0, argv[i], "blocks of the allocator were not given back");
        __libc_free(restored);
        __libc_free(packed);
        __libc_free(source);
    }
    Check(oneShotHeap == 0, "one-shot calls", "took memory from the heap");
    Check(streamHeap <= StreamBookkeeping, "streams", "took more than their bookkeeping");
    Check(tally.Bytes > (size_t)64 << 20, "allocator", "did not serve the model");
    printf("heap: one-shot calls %zu bytes of the heap; a stream at most %zu in %zu blocks; the "
           "context's allocator %zu MiB in %zu blocks\n",
           oneShotHeap, streamHeap, streamBlocks, tally.Bytes >> 20, tally.Blocks);
    return Status;
}
