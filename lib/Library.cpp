// The C interface over the codec: the caller's numeric mode kept aside for each call, all of a
// call's memory from the context's allocator, and every failure as an error code. Nothing here
// prints, exits or lets an exception out.
#include "lib/ostr.h"

#include "lib/Context.h"

#include <cstring>
#include <new>

#include "coder/FileLayout.h"
#include "coder/RangeCoder.h"
#include "driver/Codec.h"
#include "driver/DecodedOutput.h"
#include "model/MemoryProvider.h"
#include "model/Model.h"
#include "model/Numeric.h"

#ifndef OSTR_VERSION
// A build that defines no version reports this text, and ostr_version_number then gives 0.
#define OSTR_VERSION "unknown"
#endif

using namespace ostr;

namespace {

// Sets the mode the codec's arithmetic is defined in for the length of one call, and gives
// the caller's back, whatever the caller had: a 53-bit x87 or a flushing SSE unit would give
// other bytes.
struct NumericModeForCall {
    // The member initializer runs before the constructor's body changes the mode, so this is the
    // caller's own. The destructor puts it back on every way out of the call, exceptions included.
    NumericMode Caller = CurrentNumericMode();
    NumericModeForCall() { SetExtendedPrecisionMode(); }
    ~NumericModeForCall() { RestoreNumericMode(Caller); }
    NumericModeForCall(const NumericModeForCall&) = delete;
    NumericModeForCall& operator=(const NumericModeForCall&) = delete;
};

// The provider's context is the ostr_context itself, so the allocator is looked up at each request
// and the context must stay at its address.
void* ReserveFromAllocator(void* context, size_t bytes) {
    const ostr_allocator& allocator = static_cast<ostr_context*>(context)->Allocator;
    return allocator.allocate(allocator.opaque, bytes);
}

bool CommitInAllocated(void*, void*, size_t) {
    return true; // the allocator's memory is usable as it comes
}

void ReleaseToAllocator(void* context, void* at, size_t bytes) {
    const ostr_allocator& allocator = static_cast<ostr_context*>(context)->Allocator;
    allocator.release(allocator.opaque, at, bytes);
}

// The caller's destination as the encoder's window, which never grows: a refusal means the
// result does not fit.
bool RefuseToGrow(void* context, CodedOutput&) {
    *static_cast<bool*>(context) = true;
    // The flag set above lets ostr_compress tell a full destination from other failures, whatever
    // status the encoder then returns.
    return false;
}

// A nonzero answer from the caller's function becomes false here. Progress is called unchecked
// because ReportFor installs this function only when one is set.
bool CallProgress(void* context, uint64_t done, uint64_t total) {
    const ostr_context& owner = *static_cast<ostr_context*>(context);
    return owner.Progress(owner.ProgressOpaque, done, total) == 0;
}

CodecReport ReportFor(ostr_context& context) {
    CodecReport report;
    if (context.Progress) {
        report.Progress = CallProgress;
        report.ProgressContext = &context;
    }
    return report;
}

ostr_error ErrorOf(CodecStatus status) {
    switch (status) {
    case CodecStatus::Ok:
        return OSTR_OK;
    case CodecStatus::OutOfMemory:
        return OSTR_ERROR_MEMORY;
    case CodecStatus::BadData:
        return OSTR_ERROR_CORRUPT;
    case CodecStatus::Cancelled:
        return OSTR_ERROR_CANCELLED;
    }
    // A status without a case above counts as corrupt data, so an unexpected value can't pass for
    // success.
    return OSTR_ERROR_CORRUPT;
}

} // namespace

extern "C" {

const char* ostr_version_string(void) {
    return OSTR_VERSION;
}

// Packs up to three dotted numbers into one, two decimal digits each for the second and third:
// "1.2.3" gives 10203. Parsing stays put at the first character that is neither digit nor dot, so
// "1.4-x" gives 10400 and text without leading digits gives 0. The order of versions holds while
// the second and third parts stay below 100.
unsigned ostr_version_number(void) {
    unsigned parts[3] = {0, 0, 0};
    const char* text = OSTR_VERSION;
    for (unsigned i = 0; i < 3 && *text; ++i) {
        while (*text >= '0' && *text <= '9')
            parts[i] = parts[i] * 10 + static_cast<unsigned>(*text++ - '0');
        if (*text == '.') ++text;
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

const char* ostr_error_name(ostr_error error) {
    switch (error) {
    case OSTR_OK:
        return "no error";
    case OSTR_ERROR_PARAMETER:
        return "parameter out of range";
    case OSTR_ERROR_MEMORY:
        return "not enough memory";
    case OSTR_ERROR_SOURCE_TOO_LARGE:
        return "source too large";
    case OSTR_ERROR_DESTINATION_TOO_SMALL:
        return "destination too small";
    case OSTR_ERROR_CORRUPT:
        return "corrupt data";
    case OSTR_ERROR_CANCELLED:
        return "cancelled";
    }
    return "unknown error";
}

// Without an allocator the context comes from operator new and its working memory from the system.
// With one, both come from the caller, and both of its functions must be set.
ostr_context* ostr_context_create(const ostr_allocator* allocator) {
    if (allocator && (!allocator->allocate || !allocator->release)) return nullptr;
    void* const at = allocator ? allocator->allocate(allocator->opaque, sizeof(ostr_context))
                               : ::operator new(sizeof(ostr_context), std::nothrow);
    if (at == nullptr) return nullptr;
    ostr_context* const context = new (at) ostr_context;
    if (allocator) {
        context->Allocator = *allocator;
        context->OwnAllocator = true;
        // The provider keeps the context's own address, which the two allocator functions cast
        // back, so Allocator has to be filled in before the first request.
        context->Memory =
            MemoryProvider{context, ReserveFromAllocator, CommitInAllocated, ReleaseToAllocator,
                           nullptr, ReserveFromAllocator, ReleaseToAllocator};
    } else {
        context->Memory = SystemMemory();
    }
    return context;
}

void ostr_context_free(ostr_context* context) {
    if (context == nullptr) return;
    const bool own = context->OwnAllocator;
    // Copied out because the allocator's record lies inside the memory it is about to release, and
    // the destructor ends its life first.
    const ostr_allocator allocator = context->Allocator;
    context->~ostr_context();
    if (own)
        allocator.release(allocator.opaque, context, sizeof(ostr_context));
    else
        ::operator delete(context);
}

// Read again at the start of each one-shot call; a null function turns reports off. Streams run
// with an empty CodecReport and don't call it.
void ostr_set_progress(ostr_context* context, ostr_progress_fn progress, void* opaque) {
    if (context == nullptr) return;
    context->Progress = progress;
    context->ProgressOpaque = opaque;
}

// For 1000 source bytes this gives 3016 plus HeaderSize and FlushBytes; an empty source still
// needs the 16 and those two.
size_t ostr_compress_bound(size_t source_size) {
    // A coded byte takes less than 24 bits (no frequency below 1, no total reaching 2^23),
    // and the coder settles its bytes a few behind; header and flush come on top.
    return HeaderSize + FlushBytes + source_size * 3 + 16;
}

ostr_error ostr_compress(ostr_context* context, const ostr_settings* settings, const void* source,
                         size_t source_size, void* destination, size_t capacity, size_t* written) {
    if (context == nullptr || written == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0))
        return OSTR_ERROR_PARAMETER;
    *written = 0;
    // Null settings take the defaults of EncodeSettings, which then pass through the same limit
    // checks as given ones.
    const EncodeSettings chosen =
        settings ? EncodeSettings{settings->order, settings->memory_mb} : EncodeSettings{};
    if (chosen.MaxOrder > MaxOrderLimit || chosen.DictionarySize > DictionarySizeLimit)
        return OSTR_ERROR_PARAMETER;
    // Has to come before the length is narrowed to 32 bits for the encoder.
    if (source_size > MaxSourceLength) return OSTR_ERROR_SOURCE_TOO_LARGE;
    // From here to the return the codec's mode is in force, so the caller's allocator and progress
    // function run in it too.
    const NumericModeForCall mode;
    bool full = false;
    CodedOutput out;
    out.Start = out.Next = static_cast<uint8_t*>(destination);
    // A null destination with capacity 0 makes an empty window, so output is refused through
    // RefuseToGrow rather than written.
    out.End = out.Start + capacity;
    out.Grow = RefuseToGrow;
    out.Context = &full;
    try {
        const CodecStatus status =
            EncodeInto(static_cast<const uint8_t*>(source), static_cast<uint32_t>(source_size),
                       chosen, ReportFor(*context), out, context->Memory);
        // Tested before the status, since a refused growth should be reported as a small
        // destination and not as whatever the encoder made of it.
        if (full) return OSTR_ERROR_DESTINATION_TOO_SMALL;
        if (status != CodecStatus::Ok) return ErrorOf(status);
        *written = CodedSize(out);
        return OSTR_OK;
    } catch (...) {
        return OSTR_ERROR_MEMORY;
    }
}

// Needs no context and decodes nothing. The caller's header is written only on success, and the
// codec's text for the problem is dropped in favour of the error code.
ostr_error ostr_read_header(const void* source, size_t source_size, ostr_header* header) {
    if (header == nullptr || (source == nullptr && source_size != 0)) return OSTR_ERROR_PARAMETER;
    StreamInfo info;
    const char* problem = "";
    if (ReadStreamInfo(static_cast<const uint8_t*>(source), source_size, info, problem) !=
        CodecStatus::Ok)
        return OSTR_ERROR_CORRUPT;
    *header = ostr_header{info.Length, info.MaxOrder, info.DictionarySize, info.AlphabetSize};
    return OSTR_OK;
}

ostr_error ostr_decompress(ostr_context* context, const void* source, size_t source_size,
                           void* destination, size_t capacity, size_t* written) {
    if (context == nullptr || written == nullptr || (source == nullptr && source_size != 0) ||
        (destination == nullptr && capacity != 0))
        return OSTR_ERROR_PARAMETER;
    *written = 0;
    ostr_header header;
    const ostr_error read = ostr_read_header(source, source_size, &header);
    if (read != OSTR_OK) return read;
    // Compared before decoding, so a destination that is too small costs only the reading of the
    // header.
    if (header.length > capacity) return OSTR_ERROR_DESTINATION_TOO_SMALL;
    const NumericModeForCall mode;
    try {
        // Decoding goes to a buffer of the codec's own and is copied out only when the whole has
        // succeeded; after bad data or a cancel the destination is unchanged and written stays 0.
        DecodedOutput decoded;
        const char* problem = "";
        const CodecStatus status =
            DecodeInto(static_cast<const uint8_t*>(source), source_size, ReportFor(*context),
                       decoded, problem, context->Memory);
        if (status == CodecStatus::Ok) {
            // An empty result may go with a null destination, which memcpy must not be given even
            // for 0 bytes.
            if (decoded.Length) std::memcpy(destination, decoded.Bytes, decoded.Length);
            *written = decoded.Length;
        }
        // Ends the buffer after the copy, for failed statuses as well as for success.
        EndDecodedOutput(decoded);
        return ErrorOf(status);
    } catch (...) {
        return OSTR_ERROR_MEMORY;
    }
}

} // extern "C"
