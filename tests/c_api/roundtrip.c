/* A program that knows ostr only through ostr.h: it compresses each file named, under a caller
 * whose numeric mode is not the codec's (the x87 at 53-bit precision, the SSE unit flushing
 * subnormals), writes the result beside it as NAME.ari for the test to compare with the ostr
 * program's, restores it and checks the bytes, and checks that its own mode came back. A
 * failing allocator must make the calls fail cleanly.
 *
 * usage: roundtrip OUTPUT_FOLDER FILE...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostr.h>

#if defined(__x86_64__) || defined(__i386__)
/* Reads the x87 control word with the non-waiting form of the store, so a pending floating-point
   exception is not raised here. main compares the result with the word it loaded at the start. */
static unsigned short ControlWord(void) {
    unsigned short word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
/* fldcw takes its operand from memory only, hence the "m" constraint. The word stays in force for
   the calling thread until something loads another. */
static void SetControlWord(unsigned short word) {
    __asm__ volatile("fldcw %0" : : "m"(word));
}
/* Returns the whole MXCSR register: the control bits and also the sticky exception flags in its
   low six bits. */
static unsigned SseControl(void) {
    unsigned word;
    __asm__ volatile("stmxcsr %0" : "=m"(word));
    return word;
}
/* Only defined bits may be passed, since ldmxcsr faults when a reserved bit is set. */
static void SetSseControl(unsigned word) {
    __asm__ volatile("ldmxcsr %0" : : "m"(word));
}
#endif

/* Measures the file by seeking to its end, then reads it in one go. The caller frees the buffer.
   Null means that the file could not be opened, allocated or read in full; when it cannot be
   opened, *size is left as it was. */
static unsigned char* ReadFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    fseek(file, 0, SEEK_END);
    *size = (size_t)ftell(file);
    fseek(file, 0, SEEK_SET);
    /* malloc(0) may return null, which would look like a failure here, so an empty file gets a
       one-byte block. The read below then asks for 0 bytes and gets 0, which counts as success. */
    unsigned char* data = malloc(*size ? *size : 1);
    if (data && fread(data, 1, *size, file) != *size) {
        free(data);
        data = NULL;
    }
    fclose(file);
    return data;
}

/* Returns 1 so that main can report and leave in one statement. It is for failures after which the
   next steps have nothing to work on; plain mismatches set main's status instead and let the run
   go on. */
static int Fail(const char* what, const char* name, ostr_error error) {
    fprintf(stderr, "roundtrip: %s: %s: %s\n", name, what, ostr_error_name(error));
    return 1;
}

static void* Refuse(void* opaque, size_t size) {
    (void)opaque;
    (void)size;
    return NULL;
}
/* `opaque` points to the number of requests still to be served. With 1 left, the first call tests
   1 > 0 and gets a block, the second tests 0 > 0 and gets null, as does each one after it. The
   counter is not atomic, unlike Ration's, so it suits requests from one thread at a time. */
static void* AllowOnce(void* opaque, size_t size) {
    int* left = opaque;
    return (*left)-- > 0 ? malloc(size) : NULL;
}
static void Release(void* opaque, void* block, size_t size) {
    (void)opaque;
    (void)size;
    free(block);
}

/* An allocator that refuses its Refused-th call alone, and counts the blocks still out. */
typedef struct {
    /* Calls counts refused requests too, and Refused is counted from 1. Outstanding is unsigned: a
       block given back twice would wrap it to a huge value, which still fails the test against 0. */
    size_t Calls, Refused, Outstanding;
} Rationing;
static void* Ration(void* opaque, size_t size) {
    Rationing* ration = opaque;
    void* block = NULL;
    /* The atomic add hands each request a number of its own, even when several threads ask at
       once. With Refused at 2, request 1 is served, 2 gets null, and 3 onwards are served again.
       Only blocks really obtained are added to Outstanding. */
    if (__atomic_add_fetch(&ration->Calls, 1, __ATOMIC_SEQ_CST) != ration->Refused &&
        (block = malloc(size)) != NULL)
        __atomic_fetch_add(&ration->Outstanding, 1, __ATOMIC_SEQ_CST);
    return block;
}
static void Unration(void* opaque, void* block, size_t size) {
    Rationing* ration = opaque;
    (void)size;
    __atomic_fetch_sub(&ration->Outstanding, 1, __ATOMIC_SEQ_CST);
    free(block);
}

/* Set where refused memory is what is being tried. */
static int QuietAboutMemory;

/* A whole stream through ostr_stream_process, `chunk` bytes in and out at a time; the result
 * in *result, null on an error. */
static unsigned char* Stream(ostr_stream* stream, const unsigned char* data, size_t size,
                             size_t chunk, size_t* resultSize) {
    /* The result starts at 64 KiB and doubles as needed. `given` and `have` are the offsets
       reached in the input and the output. */
    size_t capacity = 1 << 16, have = 0, given = 0;
    unsigned char* result = malloc(capacity);
    int finished = 0;
    while (!finished) {
        /* The last piece may be shorter than `chunk`. Once all input is taken, `in` is 0 and the
           end flag passed below stays set, so the loop goes on only to drain output. Empty input
           has the flag set from the first call. */
        const size_t in = size - given < chunk ? size - given : chunk;
        /* One doubling is enough only while `chunk` is at most the starting 65536. With that chunk
           and one byte already held, 65535 are free, and doubling to 131072 leaves 131071. A
           larger chunk would need a loop here. */
        if (capacity - have < chunk) {
            capacity *= 2;
            result = realloc(result, capacity);
        }
        size_t consumed = 0, produced = 0;
        const ostr_error error = ostr_stream_process(stream, data + given, in, &consumed,
                                                     result + have, chunk, &produced,
                                                     given + in == size, &finished);
        if (error != OSTR_OK) {
            /* While RefuseEachInTurn runs, memory errors are the expected outcome and are not
               printed; other errors still are. */
            if (error != OSTR_ERROR_MEMORY || !QuietAboutMemory)
                fprintf(stderr, "roundtrip: stream: %s\n", ostr_error_name(error));
            /* Partial output is dropped and *resultSize is not written. The stream itself stays
               with the caller, who frees it in either case. */
            free(result);
            return NULL;
        }
        /* A call may take less than it was offered. The offset moves by what was consumed, so the
           rest is offered again in the next round. */
        given += consumed;
        have += produced;
    }
    *resultSize = have;
    return result;
}

/* Each call with one allocation refused, for every allocation a context's calls make in turn:
 * each call fails with OSTR_ERROR_MEMORY, or, where the refused block is a table the model can
 * do without, gives the same bytes; and every block is given back. */
static int RefuseEachInTurn(void) {
    /* The text repeats every 21 characters, with each 97th raised by one to break the pattern: at
       i = 97 the phrase is at 97 % 21 = 13, and its 'c' becomes 'd'. */
    static unsigned char text[3000];
    for (size_t i = 0; i < sizeof text; ++i)
        text[i] = (unsigned char)("ostr refuses cleanly "[i % 21] + (i % 97 == 0));
    const ostr_settings settings = {64, 2};
    unsigned char expected[4000], packed[4000], restored[sizeof text];
    size_t expectedSize = 0, framedSize = 0, size = 0;
    /* The reference bytes, one-shot and framed, are made first with the default allocator, so no
       refusal can touch them. */
    ostr_context* plain = ostr_context_create(NULL);
    if (ostr_compress(plain, &settings, text, sizeof text, expected, sizeof expected,
                      &expectedSize) != OSTR_OK)
        return 1;
    ostr_stream* coder = ostr_stream_compress(plain, &settings, 1, 2);
    unsigned char* framed = coder ? Stream(coder, text, sizeof text, 65536, &framedSize) : NULL;
    ostr_stream_free(coder);
    ostr_context_free(plain);
    if (!framed) return 1;
    int status = 0, refusals = 0, lastRefused = 0;
    QuietAboutMemory = 1;
    /* Round n refuses request n. If the calls make 12 requests in all, rounds 1 to 12 refuse one
       each, and in round 13 the count ends below n, which sets lastRefused. So despite its name
       the flag marks the round in which nothing was refused. */
    for (size_t n = 1; !lastRefused; ++n) {
        /* A new tally and a new context each round make the numbering start with the context's own
           first request. */
        Rationing ration = {0, n, 0};
        const ostr_allocator rationed = {Ration, Unration, &ration};
        ostr_context* context = ostr_context_create(&rationed);
        /* All four entries start as memory errors, so a context that could not be made leaves them
           all that way, and a stream that gives no result leaves its own. */
        ostr_error errors[4] = {OSTR_ERROR_MEMORY, OSTR_ERROR_MEMORY, OSTR_ERROR_MEMORY,
                                OSTR_ERROR_MEMORY};
        if (context) {
            errors[0] =
                ostr_compress(context, &settings, text, sizeof text, packed, sizeof packed, &size);
            /* Success with the wrong bytes is recorded as corrupt, which the check at the end of
               the round never tolerates. */
            if (errors[0] == OSTR_OK && (size != expectedSize || memcmp(packed, expected, size)))
                errors[0] = OSTR_ERROR_CORRUPT;
            /* Decoding starts from the reference bytes, not from `packed`, so it is tried even
               when the compression above was refused. The framed decoder below does the same. */
            errors[1] =
                ostr_decompress(context, expected, expectedSize, restored, sizeof text, &size);
            if (errors[1] == OSTR_OK && (size != sizeof text || memcmp(restored, text, size)))
                errors[1] = OSTR_ERROR_CORRUPT;
            coder = ostr_stream_compress(context, &settings, 1, 2);
            size_t againSize = 0;
            unsigned char* again = coder ? Stream(coder, text, sizeof text, 65536, &againSize) : 0;
            ostr_stream_free(coder);
            if (again)
                errors[2] = againSize == framedSize && memcmp(again, framed, againSize) == 0
                                ? OSTR_OK
                                : OSTR_ERROR_CORRUPT;
            free(again);
            ostr_stream* decoder = ostr_stream_decompress(context, 2);
            unsigned char* back = decoder ? Stream(decoder, framed, framedSize, 65536, &size) : 0;
            ostr_stream_free(decoder);
            if (back)
                errors[3] = size == sizeof text && memcmp(back, text, size) == 0
                                ? OSTR_OK
                                : OSTR_ERROR_CORRUPT;
            free(back);
        }
        ostr_context_free(context);
        /* The counts are read only after the context is freed, so blocks it kept between calls are
           back by then. */
        lastRefused = ration.Calls < n;
        for (int k = 0; k < 4; ++k) {
            refusals += errors[k] == OSTR_ERROR_MEMORY;
            /* A memory error is accepted only in a round that refused something; in the last round
               all four calls must succeed. */
            if (errors[k] != OSTR_OK && (errors[k] != OSTR_ERROR_MEMORY || lastRefused)) {
                fprintf(stderr, "roundtrip: call %d with allocation %zu refused: %s\n", k, n,
                        ostr_error_name(errors[k]));
                status = 1;
            }
        }
        if (ration.Outstanding != 0) {
            fprintf(stderr, "roundtrip: allocation %zu refused: blocks not given back\n", n);
            status = 1;
        }
        if (lastRefused)
            printf("refused: each of %zu allocations in turn, %d calls failed cleanly\n",
                   ration.Calls, refusals);
    }
    QuietAboutMemory = 0;
    free(framed);
    return status;
}

/* Lets a report of no progress pass and returns nonzero from the first byte done, which main
   expects to end the call with OSTR_ERROR_CANCELLED. */
static int CancelAtOnce(void* opaque, uint64_t done, uint64_t total) {
    (void)opaque;
    (void)total;
    return done > 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: roundtrip OUTPUT_FOLDER FILE...\n");
        return 2;
    }
    if (strcmp(ostr_version_string(), OSTR_VERSION_EXPECTED) != 0) {
        fprintf(stderr, "roundtrip: version %s, expected %s\n", ostr_version_string(),
                OSTR_VERSION_EXPECTED);
        return 1;
    }
    int status = 0;
#if defined(__x86_64__) || defined(__i386__)
    const unsigned short callerWord = 0x027F;  /* 53-bit precision */
    const unsigned callerSse = 0x1F80 | 0x8040; /* flush to zero, subnormals are zero */
    /* The foreign mode is loaded before the first context is made, so the library's work on every
       file is entered with it. */
    SetControlWord(callerWord);
    SetSseControl(callerSse);
#endif
    ostr_context* context = ostr_context_create(NULL);
    if (!context) return Fail("context", "-", OSTR_ERROR_MEMORY);
    for (int i = 2; i < argc; ++i) {
        size_t size = 0;
        unsigned char* source = ReadFile(argv[i], &size);
        if (!source) return Fail("cannot read", argv[i], OSTR_ERROR_PARAMETER);
        const size_t bound = ostr_compress_bound(size);
        unsigned char* packed = malloc(bound);
        size_t packedSize = 0;
        ostr_error error = ostr_compress(context, NULL, source, size, packed, bound, &packedSize);
        if (error != OSTR_OK) return Fail("compress", argv[i], error);
        /* Only the part after the last slash names the outputs: "dir/a.txt" becomes "a.txt.ari".
           Files given together must therefore differ in that part, or one overwrites the other's
           output. */
        const char* base = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
        char path[4096];
        snprintf(path, sizeof path, "%s/%s.ari", argv[1], base);
        FILE* out = fopen(path, "wb");
        /* fclose is tested as well, because buffered bytes may reach the disk only then. */
        if (!out || fwrite(packed, 1, packedSize, out) != packedSize || fclose(out) != 0)
            return Fail("cannot write", path, OSTR_ERROR_PARAMETER);
        ostr_header header;
        /* Compression was given null settings, so the header must show the default order and
           memory size. */
        error = ostr_read_header(packed, packedSize, &header);
        if (error != OSTR_OK || header.length != size || header.order != OSTR_DEFAULT_ORDER ||
            header.memory_mb != OSTR_DEFAULT_MEMORY_MB)
            return Fail("header", argv[i], error);
        unsigned char* restored = malloc(size ? size : 1);
        size_t restoredSize = 0;
        error = ostr_decompress(context, packed, packedSize, restored, size, &restoredSize);
        if (error != OSTR_OK) return Fail("decompress", argv[i], error);
        if (restoredSize != size || memcmp(restored, source, size) != 0) {
            fprintf(stderr, "roundtrip: %s: restored bytes differ\n", argv[i]);
            status = 1;
        }
        /* For an empty file, size - 1 would wrap to the largest size_t, so the short destination
           is tried only when there is a byte to take away. */
        if (size > 0 &&
            ostr_decompress(context, packed, packedSize, restored, size - 1, &restoredSize) !=
                OSTR_ERROR_DESTINATION_TOO_SMALL) {
            fprintf(stderr, "roundtrip: %s: a short destination was accepted\n", argv[i]);
            status = 1;
        }
        /* Flips one bit of the middle byte, for example byte 50 of 100. The flip is not undone:
           the file is already written, and `packed` is freed just below. */
        if (packedSize > 20) {
            packed[packedSize / 2] ^= 0x10;
            if (ostr_decompress(context, packed, packedSize, restored, size, &restoredSize) !=
                OSTR_ERROR_CORRUPT) {
                fprintf(stderr, "roundtrip: %s: a damaged stream was accepted\n", argv[i]);
                status = 1;
            }
        }
        free(restored);
        free(packed);

        /* The framed stream in odd chunk sizes: the same bytes each way, written for the test
         * to compare with the program's, and restored. */
        const size_t chunks[] = {1, 7, 65536};
        unsigned char* first = NULL;
        size_t firstSize = 0;
        for (size_t c = 0; c < sizeof chunks / sizeof *chunks; ++c) {
            /* For larger files the 7-byte round then supplies the reference bytes. */
            if (chunks[c] == 1 && size > 50000) continue; /* a byte at a time: small files */
            ostr_stream* coder = ostr_stream_compress(context, NULL, 1, 2);
            size_t framedSize = 0;
            unsigned char* framed = Stream(coder, source, size, chunks[c], &framedSize);
            ostr_stream_free(coder);
            if (!framed) return Fail("stream compress", argv[i], OSTR_ERROR_CORRUPT);
            ostr_stream* decoder = ostr_stream_decompress(context, 3);
            size_t backSize = 0;
            unsigned char* back = Stream(decoder, framed, framedSize, chunks[c], &backSize);
            ostr_stream_free(decoder);
            if (!back || backSize != size || memcmp(back, source, size) != 0) {
                fprintf(stderr, "roundtrip: %s: the framed stream did not restore it\n", argv[i]);
                status = 1;
            }
            free(back);
            /* The first round's bytes are kept as the reference and freed after they are written
               out; later rounds free theirs once compared. */
            if (!first) {
                first = framed;
                firstSize = framedSize;
            } else {
                if (framedSize != firstSize || memcmp(framed, first, firstSize) != 0) {
                    fprintf(stderr, "roundtrip: %s: chunks of %zu gave other bytes\n", argv[i],
                            chunks[c]);
                    status = 1;
                }
                free(framed);
            }
        }
        snprintf(path, sizeof path, "%s/%s.frames", argv[1], base);
        out = fopen(path, "wb");
        if (!out || fwrite(first, 1, firstSize, out) != firstSize || fclose(out) != 0)
            return Fail("cannot write", path, OSTR_ERROR_PARAMETER);
        free(first);
        free(source);
    }
#if defined(__x86_64__) || defined(__i386__)
    /* The whole MXCSR is compared, and callerSse has its exception flags clear, so a flag left
       raised counts as a difference too. The calls further down come after this check and are not
       covered by it. */
    if (ControlWord() != callerWord || SseControl() != callerSse) {
        fprintf(stderr, "roundtrip: the caller's numeric mode was not given back\n");
        status = 1;
    }
#endif

    /* Cancelling from the progress call, on a source long enough to be asked. */
    {
        static unsigned char text[5000];
        for (size_t i = 0; i < sizeof text; ++i)
            text[i] = (unsigned char)('a' + i * 7 % 13);
        /* Four times the size of the text, so that a short destination is not what stops the call. */
        unsigned char packed[20000];
        size_t written = 0;
        ostr_set_progress(context, CancelAtOnce, NULL);
        if (ostr_compress(context, NULL, text, sizeof text, packed, sizeof packed, &written) !=
            OSTR_ERROR_CANCELLED) {
            fprintf(stderr, "roundtrip: the progress call could not cancel\n");
            status = 1;
        }
        ostr_set_progress(context, NULL, NULL);
    }
    ostr_context_free(context);

    /* Memory refused: by the allocator from the start, or after the context itself. */
    {
        const ostr_allocator refusing = {Refuse, Release, NULL};
        if (ostr_context_create(&refusing) != NULL) {
            fprintf(stderr, "roundtrip: a context without memory was made\n");
            status = 1;
        }
        /* The single block goes to the context itself, so compression is the first to go without.
           Decompression runs next with nothing left, and its empty input must be reported as
           corrupt, not as lack of memory. */
        int left = 1;
        const ostr_allocator once = {AllowOnce, Release, &left};
        ostr_context* starved = ostr_context_create(&once);
        const unsigned char text[] = "refused";
        unsigned char packed[256];
        size_t written = 0;
        if (!starved ||
            ostr_compress(starved, NULL, text, sizeof text, packed, sizeof packed, &written) !=
                OSTR_ERROR_MEMORY ||
            ostr_decompress(starved, packed, 0, packed, 0, &written) != OSTR_ERROR_CORRUPT) {
            fprintf(stderr, "roundtrip: refused memory did not fail cleanly\n");
            status = 1;
        }
        ostr_context_free(starved);
    }
    if (RefuseEachInTurn() != 0) status = 1;
    return status;
}
