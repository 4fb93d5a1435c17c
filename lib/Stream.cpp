// Streams for the C interface: the framed codec runs on a thread of the stream's own, pulling
// the caller's input from a buffer the calls fill and pushing its output into one they drain,
// so the caller may feed and take any amounts. Each buffer holds only what the codec is
// waiting for, or a little more, in the context's memory.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "driver/CodecFrames.h"
#include "lib/Context.h"
#include "lib/ostr.h"
#include "model/Blocks.h"
#include "model/Model.h"
#include "model/Numeric.h"

using namespace ostr;

// Input taken beyond what the codec waits for, and output held before the codec waits to
// write more.
constexpr size_t StreamSlack = size_t{1} << 16;
// WriteOutput tests this before it appends, not after, so the buffer may pass 1 MiB by one whole
// piece.
constexpr size_t StreamOutputLimit = size_t{1} << 20;

using StreamBytes = std::vector<uint8_t, BlockAllocator<uint8_t>>;

// The caller's thread and Worker meet only through the fields under Lock; the ones above it are
// set before Worker starts and stay unchanged while it runs. Both sides wait on the one Changed,
// so each change is announced with notify_all and each waiter tests its own condition again.
struct ostr_stream {
    explicit ostr_stream(const MemoryProvider& memory)
        : Memory(&memory), Memories(BlockAllocator<MemoryProvider>(memory)),
          Input(BlockAllocator<uint8_t>(memory)), Output(BlockAllocator<uint8_t>(memory)) {}
    const MemoryProvider* Memory; // the context's, which this record came from
    bool Compressing = true;
    FramedSettings Settings;
    std::vector<MemoryProvider, BlockAllocator<MemoryProvider>> Memories; // one per thread
    // Guards everything below.
    std::mutex Lock;
    std::condition_variable Changed;
    StreamBytes Input;
    size_t InputTaken = 0; // the front of Input the codec has read
    size_t Wanted = 0;     // the bytes the codec waits for
    bool InputEnded = false;
    StreamBytes Output;
    size_t OutputGiven = 0; // the front of Output the caller has taken
    bool Done = false;
    bool Stopping = false;
    FramedResult Result;
    std::thread Worker;
};

namespace {

// Called by the codec on the worker thread. Blocks until the full size is there, the input has
// ended or the stream is being freed. Only ended input gives less than was asked: with 30 bytes
// left, a request for 100 gets 30 and the next gets 0.
bool ReadInput(void* context, uint8_t* at, size_t size, size_t& got) {
    ostr_stream& stream = *static_cast<ostr_stream*>(context);
    std::unique_lock<std::mutex> hold(stream.Lock);
    // Published before waiting, so ostr_stream_process will accept this many bytes even when that
    // is more than StreamSlack; otherwise a large request could never be met.
    stream.Wanted = size;
    stream.Changed.notify_all();
    stream.Changed.wait(hold, [&] {
        return stream.Stopping || stream.InputEnded ||
               stream.Input.size() - stream.InputTaken >= size;
    });
    stream.Wanted = 0;
    if (stream.Stopping) return false;
    got = std::min(size, stream.Input.size() - stream.InputTaken);
    if (got > 0) std::memcpy(at, stream.Input.data() + stream.InputTaken, got);
    stream.InputTaken += got;
    // What was read is dropped and the rest moved to the front, under the same hold of the lock,
    // so InputTaken is 0 again whenever another thread looks.
    stream.Input.erase(stream.Input.begin(),
                       stream.Input.begin() + static_cast<std::ptrdiff_t>(stream.InputTaken));
    stream.InputTaken = 0;
    stream.Changed.notify_all();
    return true;
}

// The worker's side of the output: it waits while the caller is more than StreamOutputLimit
// behind, which keeps the memory bounded when the caller drains slowly.
bool WriteOutput(void* context, const uint8_t* at, size_t size) {
    ostr_stream& stream = *static_cast<ostr_stream*>(context);
    std::unique_lock<std::mutex> hold(stream.Lock);
    stream.Changed.wait(hold, [&] {
        return stream.Stopping || stream.Output.size() - stream.OutputGiven <= StreamOutputLimit;
    });
    if (stream.Stopping) return false;
    stream.Output.insert(stream.Output.end(), at, at + size);
    stream.Changed.notify_all();
    return true;
}

void RunStream(ostr_stream& stream) {
    // The mode belongs to a thread, so the caller's setting doesn't carry over; without this the
    // coded bytes could differ from those of the one-shot calls' arithmetic.
    SetExtendedPrecisionMode(); // the thread's own numeric mode
    const ByteSource source{&stream, ReadInput};
    const ByteSink sink{&stream, WriteOutput};
    FramedResult result;
    try {
        result = stream.Compressing ? EncodeFrames(source, sink, stream.Settings, CodecReport{})
                                    : DecodeFrames(source, &sink, stream.Settings, CodecReport{});
    } catch (const std::bad_alloc&) {
        result.Status = FramedStatus::OutOfMemory;
    }
    std::lock_guard<std::mutex> hold(stream.Lock);
    // Result and Done change under one hold of the lock, so whoever sees Done also sees the final
    // result.
    stream.Result = result;
    stream.Done = true;
    stream.Changed.notify_all();
}

// Worker must be joined or never started by now, since destroying a joinable std::thread
// terminates the program.
void EndStream(ostr_stream* stream) {
    // Fetched before the destructor ends the field that points to it. The provider itself lies in
    // the context, which therefore has to outlive its streams.
    const MemoryProvider& memory = *stream->Memory;
    stream->~ostr_stream();
    FreeBlock(memory, stream, sizeof(ostr_stream));
}

ostr_stream* StartStream(ostr_context* context, bool compressing, FramedSettings settings) {
    if (context == nullptr) return nullptr;
    void* const at = AllocateBlock(context->Memory, sizeof(ostr_stream));
    if (at == nullptr) return nullptr;
    ostr_stream* const stream = new (at) ostr_stream(context->Memory);
    try {
        stream->Compressing = compressing;
        // One copy of the provider for each thread. Settings keeps a pointer into this vector, so
        // it must not be resized afterwards.
        stream->Memories.assign(settings.Threads, context->Memory);
        settings.Memory = stream->Memories.data();
        stream->Settings = settings;
        // Started last, because RunStream reads Compressing and Settings without taking the lock.
        stream->Worker = std::thread(RunStream, std::ref(*stream));
    } catch (...) {
        // A thread that failed to start isn't joinable, so the record can be destroyed without a
        // join.
        EndStream(stream);
        return nullptr;
    }
    return stream;
}

ostr_error ErrorOf(const FramedResult& result) {
    switch (result.Status) {
    case FramedStatus::Ok:
        return OSTR_OK;
    case FramedStatus::OutOfMemory:
        return OSTR_ERROR_MEMORY;
    case FramedStatus::TooLarge:
        return OSTR_ERROR_SOURCE_TOO_LARGE;
    case FramedStatus::BadData:
    case FramedStatus::ReadFailed:
    case FramedStatus::WriteFailed:
        return OSTR_ERROR_CORRUPT;
    }
    return OSTR_ERROR_CORRUPT;
}

} // namespace

extern "C" {

ostr_stream* ostr_stream_compress(ostr_context* context, const ostr_settings* settings,
                                  unsigned block_mib, unsigned threads) {
    FramedSettings chosen;
    if (settings) {
        chosen.MaxOrder = settings->order;
        chosen.DictionarySize = settings->memory_mb;
    }
    // Zero asks for the default: 8 MiB blocks, which become 8388608 bytes below, and one thread.
    if (block_mib == 0) block_mib = 8;
    if (threads == 0) threads = 1;
    if (chosen.MaxOrder > MaxOrderLimit || chosen.DictionarySize > DictionarySizeLimit ||
        block_mib > BlockSizeLimit || threads > ThreadLimit)
        return nullptr;
    chosen.BlockSize = block_mib << 20;
    chosen.Threads = threads;
    return StartStream(context, true, chosen);
}

ostr_stream* ostr_stream_decompress(ostr_context* context, unsigned threads) {
    FramedSettings chosen;
    if (threads == 0) threads = 1;
    if (threads > ThreadLimit) return nullptr;
    chosen.Threads = threads;
    return StartStream(context, false, chosen);
}

// Moves what it can both ways in one pass and returns as soon as a byte has moved, so the caller
// has to loop, advancing by consumed and produced, until finished is 1.
ostr_error ostr_stream_process(ostr_stream* stream, const void* input, size_t input_size,
                               size_t* consumed, void* output, size_t output_capacity,
                               size_t* produced, int finish, int* finished) {
    if (stream == nullptr || consumed == nullptr || produced == nullptr || finished == nullptr ||
        (input == nullptr && input_size != 0) || (output == nullptr && output_capacity != 0))
        return OSTR_ERROR_PARAMETER;
    *consumed = *produced = 0;
    *finished = 0;
    try {
        std::unique_lock<std::mutex> hold(stream->Lock);
        for (;;) {
            const size_t held = stream->Input.size() - stream->InputTaken;
            // With 8 MiB wanted and 65536 bytes held, up to 8323072 more are taken; with nothing
            // wanted, the buffer is filled only to 65536.
            const size_t room = std::max(stream->Wanted, StreamSlack);
            if (!stream->InputEnded && *consumed < input_size && held < room) {
                const size_t take = std::min(input_size - *consumed, room - held);
                const uint8_t* const from = static_cast<const uint8_t*>(input) + *consumed;
                stream->Input.insert(stream->Input.end(), from, from + take);
                *consumed += take;
            }
            // The end counts only once all of this call's input is taken. If 200000 bytes come
            // with finish and 65536 are accepted, the caller passes the rest with finish again.
            if (finish && *consumed == input_size) stream->InputEnded = true;
            const size_t ready = stream->Output.size() - stream->OutputGiven;
            const size_t give = std::min(ready, output_capacity - *produced);
            if (give > 0) {
                std::memcpy(static_cast<uint8_t*>(output) + *produced,
                            stream->Output.data() + stream->OutputGiven, give);
                stream->OutputGiven += give;
                *produced += give;
                stream->Output.erase(stream->Output.begin(),
                                     stream->Output.begin() +
                                         static_cast<std::ptrdiff_t>(stream->OutputGiven));
                stream->OutputGiven = 0;
            }
            stream->Changed.notify_all();
            const bool drained = stream->Output.empty();
            // Output made before a failure is handed over first; the error comes with finished set
            // to 1 once the buffer is empty.
            if (stream->Done && drained) {
                *finished = 1;
                return ErrorOf(stream->Result);
            }
            // Back to the caller once something moved, or once nothing can.
            if (*consumed > 0 || *produced > 0 || (output_capacity == *produced && !drained))
                return OSTR_OK;
            // With no input offered and no end declared, the codec may be waiting for bytes only
            // the caller can bring, so waiting here could last forever.
            if (input_size == 0 && !finish && stream->Output.empty()) return OSTR_OK;
            // Gives up the lock while asleep, which lets the worker read or write; the loop then
            // looks at everything afresh, so a needless wake-up does no harm.
            stream->Changed.wait(hold);
        }
    } catch (...) {
        return OSTR_ERROR_MEMORY;
    }
}

// May be called before the stream has finished: ReadInput and WriteOutput then return false, and
// output not yet taken is lost.
void ostr_stream_free(ostr_stream* stream) {
    if (stream == nullptr) return;
    {
        // Set under the lock so that a worker about to wait can't miss it, and released before the
        // join, as the worker needs the lock to end.
        std::lock_guard<std::mutex> hold(stream->Lock);
        stream->Stopping = true;
        stream->Changed.notify_all();
    }
    if (stream->Worker.joinable()) stream->Worker.join();
    EndStream(stream);
}

} // extern "C"
