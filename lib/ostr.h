/* libostr: the ostr codec as a C library.
 *
 * ostr predicts each byte from a trie of every earlier context of up to `order` orders, mixes
 * the orders' estimates in the log domain and range-codes the byte. Its output is defined to
 * the bit: every call sets the numeric mode it needs and gives the caller's back on return,
 * so the same input and settings give the same bytes in every program and on every machine.
 *
 * Independent contexts may be used from different threads at once; one context serves one
 * call at a time. No call prints, exits or throws: each returns an ostr_error.
 */
#ifndef OSTR_H
#define OSTR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OSTR_API __attribute__((visibility("default")))
#else
#define OSTR_API
#endif

/* The library's version, as "major.minor.patch", and as major * 10000 + minor * 100 + patch. */
OSTR_API const char* ostr_version_string(void);
OSTR_API unsigned ostr_version_number(void);

typedef enum {
    OSTR_OK = 0,
    OSTR_ERROR_PARAMETER,             /* a null pointer, or a setting out of range */
    OSTR_ERROR_MEMORY,                /* the allocator or the system refused memory */
    OSTR_ERROR_SOURCE_TOO_LARGE,      /* more than 4294967295 bytes for one classic stream */
    OSTR_ERROR_DESTINATION_TOO_SMALL, /* the result does not fit; the destination's bytes are
                                         unspecified */
    OSTR_ERROR_CORRUPT,               /* not a valid compressed stream */
    OSTR_ERROR_CANCELLED              /* the progress callback asked to stop */
} ostr_error;

/* A short fixed name for an error code, such as "corrupt data". */
OSTR_API const char* ostr_error_name(ostr_error error);

/* Every byte a context's calls take: `allocate` returns `size` bytes aligned as malloc's
 * (null when refused), `release` gives them back. A call asks for its model's whole budget at
 * once and touches it as it fills, and for a few dozen blocks besides (its tables, a stream's
 * buffers); a refusal makes the call fail with OSTR_ERROR_MEMORY, or, for a table the model
 * can do without, gives the same bytes more slowly. Beside it, only the states the C++
 * runtime makes for a stream's threads take about a hundred bytes each of the system's
 * memory. A stream calls the allocator from its threads and the caller's at once. */
typedef struct {
    void* (*allocate)(void* opaque, size_t size);
    void (*release)(void* opaque, void* block, size_t size);
    void* opaque;
} ostr_allocator;

/* Called about every 1024 bytes with the bytes coded so far and the total; a nonzero return
 * cancels the call, which then returns OSTR_ERROR_CANCELLED. */
typedef int (*ostr_progress_fn)(void* opaque, uint64_t done, uint64_t total);

typedef struct ostr_context ostr_context;

/* A context; `allocator` may be null for the system's memory. Null when refused. A context
 * outlives its streams. */
OSTR_API ostr_context* ostr_context_create(const ostr_allocator* allocator);
OSTR_API void ostr_context_free(ostr_context* context);
OSTR_API void ostr_set_progress(ostr_context* context, ostr_progress_fn progress, void* opaque);

/* The settings of a compressed stream: orders 0 to 256 (default 256) and the trie's budget in
 * megabytes, 0 to 4095 (default 512). */
typedef struct {
    unsigned order;
    unsigned memory_mb;
} ostr_settings;
#define OSTR_DEFAULT_ORDER 256u
#define OSTR_DEFAULT_MEMORY_MB 512u

/* The most bytes ostr_compress can write for `source_size` bytes. */
OSTR_API size_t ostr_compress_bound(size_t source_size);

/* Compresses `source` into `destination` as one classic stream; `settings` may be null for
 * the defaults. On OSTR_OK, `*written` is the compressed size. */
OSTR_API ostr_error ostr_compress(ostr_context* context, const ostr_settings* settings,
                                  const void* source, size_t source_size, void* destination,
                                  size_t capacity, size_t* written);

/* What a compressed stream's header says, checked against its size, without decoding. */
typedef struct {
    uint64_t length; /* bytes it restores to */
    unsigned order;
    unsigned memory_mb;
    unsigned alphabet; /* 123 or 256 */
} ostr_header;
OSTR_API ostr_error ostr_read_header(const void* source, size_t source_size, ostr_header* header);

/* Restores a whole compressed stream into `destination`, which needs the header's length.
 * On OSTR_OK, `*written` is that length; on any error nothing meaningful is in `destination`.
 */
OSTR_API ostr_error ostr_decompress(ostr_context* context, const void* source, size_t source_size,
                                    void* destination, size_t capacity, size_t* written);

/* Streams of any length, in the framed format: the source is cut into blocks of `block_mib`
 * MiB (1 to 4095; 0 for 8), each coded as an independent stream on one of `threads` threads
 * (0 for one) and checked by its XXH64 checksum, the whole too. The bytes written depend only
 * on the source and the settings, never on the threads or on how the source is fed.
 *
 * Call ostr_stream_process with the input in any chunk sizes; it takes what it can
 * (`*consumed`) and gives what is ready (`*produced`), waiting only until it can do one or
 * the other. Pass `finish` once the input is all given, and go on calling until `*finished`
 * is set. A decompressing stream takes a framed file and writes a block's bytes only once
 * its checksum has passed. Memory stays within threads x (block + budget). */
typedef struct ostr_stream ostr_stream;
OSTR_API ostr_stream* ostr_stream_compress(ostr_context* context, const ostr_settings* settings,
                                           unsigned block_mib, unsigned threads);
OSTR_API ostr_stream* ostr_stream_decompress(ostr_context* context, unsigned threads);
OSTR_API ostr_error ostr_stream_process(ostr_stream* stream, const void* input, size_t input_size,
                                        size_t* consumed, void* output, size_t output_capacity,
                                        size_t* produced, int finish, int* finished);
/* Ends the stream, finished or not; its threads are stopped first. */
OSTR_API void ostr_stream_free(ostr_stream* stream);

#ifdef __cplusplus
}
#endif

#endif /* OSTR_H */
