/* Independent contexts on threads of their own, all at once: each thread compresses and
 * restores every file named, one-shot and as a framed stream, under a numeric mode of its own
 * (the x87 at 24, 53 or 64 bits, the SSE unit flushing subnormals or not), and must get the
 * bytes that the same calls gave on one thread alone.
 *
 * usage: parallel FILE...
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostr.h>

#define Threads 6
#define MaxFiles 16

typedef struct {
    const char* Name;
    unsigned char* Source;
    size_t Size;
    unsigned char* Packed; /* as the calls gave them alone */
    size_t PackedSize;
    unsigned char* Framed;
    size_t FramedSize;
} File;

static File Files[MaxFiles];
static int FileCount;
static const ostr_settings Settings = {256, 64};

/* The framed stream, whole input in and output out in steps of `chunk` bytes; null on an
 * error. */
static unsigned char* Stream(ostr_stream* stream, const unsigned char* data, size_t size,
                             size_t chunk, size_t* resultSize) {
    size_t capacity = 1 << 16, have = 0, given = 0;
    unsigned char* result = malloc(capacity);
    int finished = 0;
    while (stream && result && !finished) {
        const size_t in = size - given < chunk ? size - given : chunk;
        if (capacity - have < chunk) {
            capacity *= 2;
            result = realloc(result, capacity);
            if (!result) return NULL;
        }
        size_t consumed = 0, produced = 0;
        if (ostr_stream_process(stream, data + given, in, &consumed, result + have, chunk,
                                &produced, given + in == size, &finished) != OSTR_OK) {
            free(result);
            return NULL;
        }
        given += consumed;
        have += produced;
    }
    *resultSize = have;
    return result;
}

/* One file's calls on `context`: 0 when they give the expected bytes, else 1. Alone, with
 * nothing expected yet, it fills in what to expect. */
static int Run(ostr_context* context, File* file, int alone) {
    const size_t bound = ostr_compress_bound(file->Size);
    unsigned char* packed = malloc(bound);
    unsigned char* restored = malloc(file->Size + 1);
    size_t packedSize = 0, restoredSize = 0, framedSize = 0, backSize = 0;
    int bad = !packed || !restored ||
              ostr_compress(context, &Settings, file->Source, file->Size, packed, bound,
                            &packedSize) != OSTR_OK ||
              ostr_decompress(context, packed, packedSize, restored, file->Size, &restoredSize) !=
                  OSTR_OK ||
              restoredSize != file->Size || memcmp(restored, file->Source, file->Size) != 0;
    ostr_stream* coder = ostr_stream_compress(context, &Settings, 1, 2);
    unsigned char* framed = Stream(coder, file->Source, file->Size, 7919, &framedSize);
    ostr_stream_free(coder);
    ostr_stream* decoder = ostr_stream_decompress(context, 2);
    unsigned char* back = framed ? Stream(decoder, framed, framedSize, 4099, &backSize) : NULL;
    ostr_stream_free(decoder);
    bad = bad || !back || backSize != file->Size || memcmp(back, file->Source, file->Size) != 0;
    if (alone) {
        file->Packed = packed;
        file->PackedSize = packedSize;
        file->Framed = framed;
        file->FramedSize = framedSize;
    } else {
        bad = bad || packedSize != file->PackedSize ||
              memcmp(packed, file->Packed, packedSize) != 0 || framedSize != file->FramedSize ||
              memcmp(framed, file->Framed, framedSize) != 0;
        free(packed);
        free(framed);
    }
    free(back);
    free(restored);
    return bad;
}

#if defined(__x86_64__) || defined(__i386__)
static void SetNumericMode(int thread) {
    static const unsigned short words[3] = {0x007F, 0x027F, 0x037F}; /* 24, 53, 64 bits */
    const unsigned short word = words[thread % 3];
    const unsigned sse = thread % 2 ? 0x1F80 | 0x8040 : 0x1F80;
    __asm__ volatile("fldcw %0" : : "m"(word));
    __asm__ volatile("ldmxcsr %0" : : "m"(sse));
}
#else
static void SetNumericMode(int thread) {
    (void)thread;
}
#endif

typedef struct {
    int Number;
    int Failures;
} Worker;

static void* Work(void* opaque) {
    Worker* worker = opaque;
    SetNumericMode(worker->Number);
    ostr_context* context = ostr_context_create(NULL);
    if (!context) {
        worker->Failures = FileCount;
        return NULL;
    }
    /* Each thread starts at another file, so that different files run side by side. */
    for (int k = 0; k < FileCount; ++k)
        worker->Failures += Run(context, &Files[(worker->Number + k) % FileCount], 0);
    ostr_context_free(context);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc - 1 > MaxFiles) {
        fprintf(stderr, "usage: parallel FILE... (at most %d)\n", MaxFiles);
        return 2;
    }
    ostr_context* context = ostr_context_create(NULL);
    for (int i = 1; i < argc; ++i) {
        File* file = &Files[FileCount++];
        file->Name = argv[i];
        FILE* in = fopen(argv[i], "rb");
        if (!in) return 2;
        fseek(in, 0, SEEK_END);
        file->Size = (size_t)ftell(in);
        fseek(in, 0, SEEK_SET);
        file->Source = malloc(file->Size + 1);
        if (fread(file->Source, 1, file->Size, in) != file->Size) return 2;
        fclose(in);
        if (Run(context, file, 1) != 0) {
            fprintf(stderr, "parallel: %s: the calls failed on one thread\n", argv[i]);
            return 1;
        }
    }
    ostr_context_free(context);

    pthread_t threads[Threads];
    Worker workers[Threads];
    for (int t = 0; t < Threads; ++t) {
        workers[t] = (Worker){t, 0};
        if (pthread_create(&threads[t], NULL, Work, &workers[t]) != 0) return 2;
    }
    int failures = 0;
    for (int t = 0; t < Threads; ++t) {
        pthread_join(threads[t], NULL);
        failures += workers[t].Failures;
    }
    for (int i = 0; i < FileCount; ++i) {
        free(Files[i].Source);
        free(Files[i].Packed);
        free(Files[i].Framed);
    }
    if (failures) {
        fprintf(stderr, "parallel: %d runs gave other bytes, or failed, beside other threads\n",
                failures);
        return 1;
    }
    printf("parallel: %d contexts on %d threads at once, %d files each: the bytes of one alone\n",
           Threads, Threads, FileCount);
    return 0;
}
