// The framed format's two directions and its listing: the main thread reads, hands each frame to
// a pool of threads, and writes the frames in order as they come back. Nothing here opens a
// file or decides an exit status; console lines go to the report's console, as the classic
// loops' do.
#include "driver/CodecFrames.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "coder/RangeCoder.h"
#include "model/Blocks.h"
#include "model/Model.h"
#include "model/Numeric.h"
#include "predict/Prediction.h"

namespace ostr {

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
// What a model takes beyond its trie budget: the tables of logarithms and the predictor's, and
// once the trie fills, the blocks of children and the step ahead, about a third of the budget.
constexpr uint64_t ModelTablesMemory = 16 * MiB;
constexpr uint64_t ModelBeyondBudget = 3; // the budget's share: one part in this many
// The payload buffer grows by this much at a time as its bytes are read.
constexpr size_t PayloadStep = 16 * MiB;
// How often a live progress line is brought up to date while frames are in hand.
constexpr auto LiveProgressPeriod = std::chrono::milliseconds(500);

// A frame's bytes, in the run's memory.
using FrameBytes = std::vector<uint8_t, BlockAllocator<uint8_t>>;

// One frame on its way: read by the main thread, coded or decoded by a worker, then written by
// the main thread, in the order of their numbers.
struct FrameJob {
    explicit FrameJob(const MemoryProvider& memory)
        : In(BlockAllocator<uint8_t>(memory)), Out(BlockAllocator<uint8_t>(memory)) {}
    uint64_t Offset = 0; // of the frame's record in the framed file
    FrameRecord Record;
    // The encoder's block; the decoder's payload, after room for the classic header.
    FrameBytes In;
    FrameBytes Out; // the encoder's classic stream, header included
    DecodedOutput Decoded;
    FramedStatus Status = FramedStatus::Ok;
    std::string Problem;
    std::atomic<uint64_t> Coded{0}; // source bytes done so far, for the progress line
    bool Done = false;              // under the pool's lock
    ~FrameJob() { EndDecodedOutput(Decoded); }
};

using FrameWork = void (*)(FrameJob& job, const FramedSettings& settings,
                           const MemoryProvider& memory, const std::atomic<bool>& abandon);

// Call order: StartPool, Submit for each job and WaitFor each in turn, StopPool (also by the
// destructor). Without threads, Submit does the work itself.
struct FramePool {
    explicit FramePool(const MemoryProvider& memory)
        : Queue(BlockAllocator<FrameJob*>(memory)), Threads(BlockAllocator<std::thread>(memory)) {}
    FrameWork Work = nullptr;
    FramedSettings Settings;
    std::mutex Lock; // guards Queue, Stopping and every job's Done
    std::condition_variable WorkReady;
    std::condition_variable JobDone;
    std::deque<FrameJob*, BlockAllocator<FrameJob*>> Queue;
    bool Stopping = false;
    // Set when the run fails: jobs in hand give up at their next progress call.
    std::atomic<bool> Abandon{false};
    std::vector<std::thread, BlockAllocator<std::thread>> Threads;
    ~FramePool();
};

const MemoryProvider& MemoryOf(const FramedSettings& settings, uint32_t worker) {
    return settings.Memory ? settings.Memory[worker] : SystemMemory();
}

void RunJob(FramePool& pool, FrameJob& job, uint32_t worker) {
    try {
        pool.Work(job, pool.Settings, MemoryOf(pool.Settings, worker), pool.Abandon);
    } catch (const std::bad_alloc&) {
        job.Status = FramedStatus::OutOfMemory;
    }
}

void Serve(FramePool& pool, uint32_t worker) {
    // The mode is each thread's own, and the model's arithmetic is defined under it.
    SetExtendedPrecisionMode();
    std::unique_lock<std::mutex> hold(pool.Lock);
    for (;;) {
        pool.WorkReady.wait(hold, [&] { return pool.Stopping || !pool.Queue.empty(); });
        if (pool.Stopping) return;
        FrameJob* const job = pool.Queue.front();
        pool.Queue.pop_front();
        hold.unlock();
        RunJob(pool, *job, worker);
        hold.lock();
        job->Done = true;
        pool.JobDone.notify_all();
    }
}

// As many of the threads as the system gives; with none, the main thread does the work.
void StartPool(FramePool& pool, FrameWork work, const FramedSettings& settings) {
    pool.Work = work;
    pool.Settings = settings;
    for (uint32_t worker = 0; worker < settings.Threads; ++worker) {
        try {
            pool.Threads.emplace_back(Serve, std::ref(pool), worker);
        } catch (const std::system_error&) {
            break;
        }
    }
}

void Submit(FramePool& pool, FrameJob& job) {
    if (pool.Threads.empty()) {
        RunJob(pool, job, 0);
        job.Done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pool.Lock);
        pool.Queue.push_back(&job);
    }
    pool.WorkReady.notify_one();
}

// Waits for `job`, calling `tick` every period meanwhile where the progress is `live`.
template <typename Tick> void WaitFor(FramePool& pool, FrameJob& job, bool live, Tick tick) {
    std::unique_lock<std::mutex> hold(pool.Lock);
    while (!job.Done) {
        if (!live) {
            pool.JobDone.wait(hold, [&] { return job.Done; });
            break;
        }
        if (pool.JobDone.wait_for(hold, LiveProgressPeriod, [&] { return job.Done; })) break;
        hold.unlock();
        tick();
        hold.lock();
    }
}

void StopPool(FramePool& pool) {
    {
        std::lock_guard<std::mutex> hold(pool.Lock);
        pool.Stopping = true;
        pool.Queue.clear();
    }
    pool.Abandon = true;
    pool.WorkReady.notify_all();
    for (std::thread& thread : pool.Threads)
        thread.join();
    pool.Threads.clear();
}

FramePool::~FramePool() {
    StopPool(*this);
}

// A job owned in the run's memory.
struct JobRelease {
    const MemoryProvider* Memory;
    void operator()(FrameJob* job) const {
        job->~FrameJob();
        FreeBlock(*Memory, job, sizeof(FrameJob));
    }
};
using JobHandle = std::unique_ptr<FrameJob, JobRelease>;

// The jobs of one run: those in hand in frame order, and those written, kept for reuse so that
// their buffers are not made again for every frame. All in the memory of their buffers.
struct FrameJobs {
    explicit FrameJobs(const MemoryProvider& memory)
        : InHand(BlockAllocator<JobHandle>(memory)), Spare(BlockAllocator<JobHandle>(memory)),
          Memory(&memory) {}
    std::deque<JobHandle, BlockAllocator<JobHandle>> InHand;
    std::vector<JobHandle, BlockAllocator<JobHandle>> Spare;
    const MemoryProvider* Memory;
};

FrameJob& NewJob(FrameJobs& jobs) {
    JobHandle job(nullptr, JobRelease{jobs.Memory});
    if (jobs.Spare.empty()) {
        static_assert(alignof(FrameJob) <= alignof(std::max_align_t), "a block's alignment");
        void* const at = AllocateBlock(*jobs.Memory, sizeof(FrameJob));
        if (at == nullptr) throw std::bad_alloc();
        job.reset(new (at) FrameJob(*jobs.Memory));
    } else {
        job = std::move(jobs.Spare.back());
        jobs.Spare.pop_back();
        job->Record = FrameRecord{};
        job->Status = FramedStatus::Ok;
        job->Problem.clear();
        job->Coded = 0;
        job->Done = false;
    }
    jobs.InHand.push_back(std::move(job));
    return *jobs.InHand.back();
}

void Retire(FrameJobs& jobs) {
    JobHandle job = std::move(jobs.InHand.front());
    jobs.InHand.pop_front();
    EndDecodedOutput(job->Decoded);
    jobs.Spare.push_back(std::move(job));
}

// The whole source's checksum, taken in order as the frames pass; its state in place.
struct WholeChecksum {
    XXH64_state_t State;
    WholeChecksum() { XXH64_reset(&State, 0); }
    void Add(const uint8_t* at, size_t size) { XXH64_update(&State, at, size); }
    uint64_t Value() const { return XXH64_digest(&State); }
};

std::string At(const char* what, uint64_t number, uint64_t offset, const std::string& problem) {
    return std::string(what) + " " + std::to_string(number) + " at offset " +
           std::to_string(offset) + ": " + problem;
}

void Fail(FramedResult& result, FramedStatus status, const std::string& problem = "") {
    result.Status = status;
    result.Problem = problem;
}

// The console: the settings once, then bytes of source and of framed file so far, with the
// frames written.
struct FramesConsole {
    const CodecReport* Report = nullptr;
    bool LineOpen = false;
};

void PrintFramedSettings(const CodecReport& report, const FramedHeader& header, uint32_t threads) {
    if (!report.Console) return;
    std::fprintf(report.Console, "Tree Node size = %i\n", static_cast<int>(TreeNodeSize));
    std::fprintf(report.Console, "Model MaxOrder = %u\n", header.MaxOrder);
    std::fprintf(report.Console, "DictionarySize = %uM\n", header.DictionarySize);
    std::fprintf(report.Console, "Block size = %s\n", BlockSizeText(header.BlockSize).c_str());
    std::fprintf(report.Console, "Threads = %u\n", threads);
}

void PrintFramesLine(FramesConsole& console, uint64_t sourceBytes, uint64_t framedBytes,
                     uint64_t frames) {
    std::fprintf(console.Report->Console, "\rInp=%llu Out=%llu F%llu    ",
                 static_cast<unsigned long long>(sourceBytes),
                 static_cast<unsigned long long>(framedBytes),
                 static_cast<unsigned long long>(frames));
    std::fflush(console.Report->Console);
}

// Bytes in and out so far, the frames in hand counted as far as they have got.
void ShowLive(FramesConsole& console, const FrameJobs& jobs, const FramedResult& result) {
    if (!console.Report->Console || !console.Report->LiveProgress) return;
    uint64_t source = result.SourceBytes;
    for (const JobHandle& job : jobs.InHand)
        source += job->Coded.load(std::memory_order_relaxed);
    PrintFramesLine(console, source, result.FramedBytes, result.Frames);
    console.LineOpen = true;
}

// The final line, printed whatever the outcome, so that a message can follow it.
void EndConsole(FramesConsole& console, const FramedResult& result) {
    if (!console.Report->Console) return;
    if (result.Status == FramedStatus::Ok || console.LineOpen) {
        PrintFramesLine(console, result.SourceBytes, result.FramedBytes, result.Frames);
        std::fprintf(console.Report->Console, "\n");
    }
    console.LineOpen = false;
}

// What a coding loop's progress call sees of its frame.
struct FrameProgress {
    const FrameBytes* Out = nullptr; // the encoder's output so far; null decoding
    uint64_t Length = 0;
    std::atomic<uint64_t>* Coded = nullptr;
    const std::atomic<bool>* Abandon = nullptr;
};

// False, which ends the loop, when the run is abandoned, or when the encoder's payload already
// holds as many bytes as its block with the flush still to come: the coder only adds bytes, so
// the block is then stored.
bool KeepCoding(void* context, uint64_t done, uint64_t) {
    FrameProgress& progress = *static_cast<FrameProgress*>(context);
    progress.Coded->store(done, std::memory_order_relaxed);
    if (progress.Abandon->load(std::memory_order_relaxed)) return false;
    return !progress.Out || progress.Out->size() - HeaderSize + FlushBytes < progress.Length;
}

CodecReport ProgressReport(FrameProgress& progress) {
    CodecReport report;
    report.Progress = KeepCoding;
    report.ProgressContext = &progress;
    return report;
}

// ---- Encoding

void EncodeJob(FrameJob& job, const FramedSettings& settings, const MemoryProvider& memory,
               const std::atomic<bool>& abandon) {
    const uint32_t length = static_cast<uint32_t>(job.In.size());
    FrameRecord& record = job.Record;
    record.BlockLength = length;
    record.Checksum = BytesChecksum(job.In.data(), length);
    FrameProgress progress{&job.Out, length, &job.Coded, &abandon};
    const CodecStatus status = EncodeBuffer(
        job.In.data(), length, EncodeSettings{settings.MaxOrder, settings.DictionarySize},
        ProgressReport(progress), job.Out, memory);
    if (status == CodecStatus::OutOfMemory) {
        job.Status = FramedStatus::OutOfMemory;
        return;
    }
    if (status == CodecStatus::Ok && job.Out.size() - HeaderSize < length) {
        const bool full = (ReadHeader(job.Out.data()).MaxOrderWord & FullAlphabetFlag) != 0;
        record.Kind = full ? FrameKind::Coded256 : FrameKind::Coded123;
        record.PayloadLength = static_cast<uint32_t>(job.Out.size() - HeaderSize);
    } else {
        record.Kind = FrameKind::Stored;
        record.PayloadLength = length;
    }
    job.Coded = length;
}

bool ReadBlock(const ByteSource& source, FrameJob& job, uint64_t blockBytes) {
    job.In.resize(blockBytes);
    size_t got = 0;
    if (!source.Read(source.Context, job.In.data(), blockBytes, got)) return false;
    job.In.resize(got);
    return true;
}

bool WriteFrame(const ByteSink& sink, const FrameJob& job, uint32_t headerCheck,
                FramedResult& result) {
    uint8_t record[FrameRecordSize];
    WriteFrameRecord(record, job.Record, headerCheck);
    const uint8_t* payload =
        job.Record.Kind == FrameKind::Stored ? job.In.data() : job.Out.data() + HeaderSize;
    if (!sink.Write(sink.Context, record, sizeof record) ||
        !sink.Write(sink.Context, payload, job.Record.PayloadLength))
        return false;
    result.SourceBytes += job.Record.BlockLength;
    result.FramedBytes += FrameRecordSize + job.Record.PayloadLength;
    result.Frames += 1;
    result.StoredFrames += job.Record.Kind == FrameKind::Stored;
    return true;
}

FramedResult Encode(const ByteSource& source, const ByteSink& sink, const FramedSettings& settings,
                    const CodecReport& report, FramesConsole& console) {
    assert(settings.BlockSize >= 1 && settings.BlockSize <= MaxBlockBytes);
    FramedResult result;
    const FramedHeader header{settings.MaxOrder, settings.DictionarySize, settings.BlockSize};
    const uint64_t blockBytes = settings.BlockSize;
    uint8_t head[FramedHeaderSize];
    WriteFramedHeader(head, header);
    const uint32_t headerCheck = HeaderCheck(head);
    PrintFramedSettings(report, header, settings.Threads);
    if (!sink.Write(sink.Context, head, sizeof head)) {
        Fail(result, FramedStatus::WriteFailed);
        return result;
    }
    result.FramedBytes = sizeof head;
    WholeChecksum whole;
    FrameJobs jobs(MemoryOf(settings, 0));
    FramePool pool(MemoryOf(settings, 0));
    StartPool(pool, EncodeJob, settings);
    const size_t window = pool.Threads.size() + 1;
    uint64_t read = 0;
    uint32_t next = 0;
    bool sourceEnded = false;
    for (;;) {
        while (!sourceEnded && jobs.InHand.size() < window) {
            FrameJob& job = NewJob(jobs);
            if (!ReadBlock(source, job, blockBytes)) {
                jobs.InHand.pop_back();
                Fail(result, FramedStatus::ReadFailed);
                return result;
            }
            sourceEnded = job.In.size() < blockBytes;
            if (job.In.empty()) {
                jobs.InHand.pop_back();
                break;
            }
            // The end record's count is 32 bits: 2^32 - 1 frames at most.
            if (next == UINT32_MAX) {
                jobs.InHand.pop_back();
                Fail(result, FramedStatus::TooLarge);
                return result;
            }
            whole.Add(job.In.data(), job.In.size());
            read += job.In.size();
            job.Record.Number = next++;
            Submit(pool, job);
        }
        if (jobs.InHand.empty()) break;
        FrameJob& job = *jobs.InHand.front();
        WaitFor(pool, job, report.LiveProgress && report.Console,
                [&] { ShowLive(console, jobs, result); });
        if (job.Status != FramedStatus::Ok) {
            Fail(result, job.Status);
            return result;
        }
        if (!WriteFrame(sink, job, headerCheck, result)) {
            Fail(result, FramedStatus::WriteFailed);
            return result;
        }
        Retire(jobs);
        ShowLive(console, jobs, result);
    }
    FrameRecord end;
    end.Number = next;
    end.Kind = FrameKind::End;
    end.TotalLength = read;
    end.Checksum = whole.Value();
    uint8_t tail[FrameRecordSize];
    WriteFrameRecord(tail, end, headerCheck);
    if (!sink.Write(sink.Context, tail, sizeof tail)) {
        Fail(result, FramedStatus::WriteFailed);
        return result;
    }
    result.FramedBytes += sizeof tail;
    return result;
}

// ---- Reading the container

// The decoder's and the listing's walk over the records, which checks each against the header
// and the ones before it before anything is allocated for its payload.
struct FrameReader {
    const ByteSource* Source = nullptr;
    FramedHeader Header;
    uint32_t HeaderCheck = 0;
    uint64_t BlockBytes = 0;
    uint64_t Offset = 0;    // bytes read so far
    uint64_t Next = 0;      // the number the next record must have
    uint64_t Total = 0;     // the block lengths so far
    bool ShortSeen = false; // a frame shorter than the block size, which only the end may follow
};

enum class ReadStep { Frame, End, Failed };

bool ReadFully(FrameReader& reader, uint8_t* at, size_t size, size_t& got, FramedResult& result) {
    if (!reader.Source->Read(reader.Source->Context, at, size, got)) {
        Fail(result, FramedStatus::ReadFailed);
        return false;
    }
    reader.Offset += got;
    return true;
}

bool ReadFramedStart(FrameReader& reader, FramedResult& result) {
    uint8_t head[FramedHeaderSize];
    size_t got = 0;
    if (!ReadFully(reader, head, sizeof head, got, result)) return false;
    const char* problem = nullptr;
    FramedHeader& header = reader.Header;
    if (got < sizeof head) {
        problem = "too short to be a framed file";
    } else if (ReadFramedHeader(head, header, problem)) {
        if (header.MaxOrder > MaxOrderLimit)
            problem = "model order out of range";
        else if (header.DictionarySize > DictionarySizeLimit)
            problem = "dictionary size out of range";
        else if (header.BlockSize < 1 || header.BlockSize > MaxBlockBytes)
            problem = "block size out of range";
    }
    if (problem) {
        Fail(result, FramedStatus::BadData, std::string("file header: ") + problem);
        return false;
    }
    reader.HeaderCheck = HeaderCheck(head);
    reader.BlockBytes = header.BlockSize;
    result.FramedBytes = sizeof head;
    return true;
}

// Reads a payload of `length` bytes into `payload` after room for a classic header, or, with
// `payload` null, lets it go. The buffer grows a step at a time as the bytes come, so that a
// length only a damaged record would claim costs memory only as far as the data goes.
bool ReadPayload(FrameReader& reader, FrameBytes* payload, uint32_t length, size_t& got,
                 FramedResult& result) {
    uint8_t scratch[1 << 16];
    if (payload) payload->resize(HeaderSize);
    got = 0;
    while (got < length) {
        const size_t step = std::min<size_t>(length - got, payload ? PayloadStep : sizeof scratch);
        uint8_t* at = scratch;
        if (payload) {
            payload->resize(HeaderSize + got + step);
            at = payload->data() + HeaderSize + got;
        }
        size_t some = 0;
        if (!ReadFully(reader, at, step, some, result)) return false;
        got += some;
        if (some < step) break;
    }
    return true;
}

// The bounds a frame record must keep, or what is wrong with it.
const char* FrameRecordProblem(const FrameReader& reader, const FrameRecord& record) {
    if (reader.ShortSeen) return "follows a frame shorter than the block size";
    if (record.BlockLength == 0 || record.BlockLength > reader.BlockBytes)
        return "block length out of range";
    if (record.Kind == FrameKind::Stored)
        return record.PayloadLength == record.BlockLength ? nullptr
                                                          : "stored payload length differs from "
                                                            "its block length";
    if (record.PayloadLength >= record.BlockLength)
        return "coded payload no shorter than its block";
    const uint32_t alphabet =
        record.Kind == FrameKind::Coded256 ? FullAlphabetSize : ClassicAlphabetSize;
    if (record.BlockLength > MaxDecodableLength(HeaderSize + record.PayloadLength, alphabet))
        return "block length larger than the payload can hold";
    return nullptr;
}

// The next record, checked, and for a frame its payload read into `payload` after room for a
// classic header (or passed over, with `payload` null). After the end record, the file must
// end.
ReadStep ReadRecord(FrameReader& reader, FrameRecord& record, uint64_t& offset, FrameBytes* payload,
                    FramedResult& result) {
    offset = reader.Offset;
    uint8_t bytes[FrameRecordSize];
    size_t got = 0;
    if (!ReadFully(reader, bytes, sizeof bytes, got, result)) return ReadStep::Failed;
    const char* problem = nullptr;
    if (got < sizeof bytes)
        problem = got == 0 ? "data ends before the end record" : "data ends inside a record";
    else if (ReadFrameRecord(bytes, reader.HeaderCheck, record, problem) &&
             record.Number != reader.Next)
        problem = "holds another frame's number: frames are missing, repeated or out of order";
    if (!problem && record.Kind == FrameKind::End) {
        if (record.TotalLength != reader.Total) {
            problem = "total length differs from the frames'";
        } else {
            uint8_t beyond = 0;
            if (!ReadFully(reader, &beyond, 1, got, result)) return ReadStep::Failed;
            if (got != 0) problem = "data left over after the end record";
        }
        if (problem) {
            Fail(result, FramedStatus::BadData, At("end record", record.Number, offset, problem));
            return ReadStep::Failed;
        }
        result.FramedBytes += sizeof bytes;
        return ReadStep::End;
    }
    if (!problem) problem = FrameRecordProblem(reader, record);
    if (!problem) {
        if (!ReadPayload(reader, payload, record.PayloadLength, got, result))
            return ReadStep::Failed;
        if (got < record.PayloadLength) problem = "data ends inside the frame";
    }
    if (problem) {
        Fail(result, FramedStatus::BadData, At("frame", reader.Next, offset, problem));
        return ReadStep::Failed;
    }
    reader.Next += 1;
    reader.Total += record.BlockLength;
    reader.ShortSeen = record.BlockLength < reader.BlockBytes;
    result.FramedBytes += sizeof bytes + record.PayloadLength;
    return ReadStep::Frame;
}

// ---- Decoding

void DecodeJob(FrameJob& job, const FramedSettings& settings, const MemoryProvider& memory,
               const std::atomic<bool>& abandon) {
    const FrameRecord& record = job.Record;
    const uint8_t* block = job.In.data() + HeaderSize;
    if (record.Kind != FrameKind::Stored) {
        const uint32_t flag = record.Kind == FrameKind::Coded256 ? FullAlphabetFlag : 0;
        WriteHeader(job.In.data(), CompressedHeader{record.BlockLength, settings.MaxOrder | flag,
                                                    settings.DictionarySize});
        FrameProgress progress{nullptr, record.BlockLength, &job.Coded, &abandon};
        const char* problem = "";
        switch (DecodeInto(job.In.data(), job.In.size(), ProgressReport(progress), job.Decoded,
                           problem, memory)) {
        case CodecStatus::Ok:
            break;
        case CodecStatus::OutOfMemory:
        case CodecStatus::Cancelled: // abandoned: the run has already failed
            job.Status = FramedStatus::OutOfMemory;
            return;
        case CodecStatus::BadData:
            job.Status = FramedStatus::BadData;
            job.Problem = At("frame", record.Number, job.Offset, problem);
            return;
        }
        block = job.Decoded.Bytes;
    }
    job.Coded = record.BlockLength;
    if (BytesChecksum(block, record.BlockLength) != record.Checksum) {
        job.Status = FramedStatus::BadData;
        job.Problem = At("frame", record.Number, job.Offset, "block checksum does not match");
    }
}

const uint8_t* DecodedBlock(const FrameJob& job) {
    return job.Record.Kind == FrameKind::Stored ? job.In.data() + HeaderSize : job.Decoded.Bytes;
}

FramedResult Decode(const ByteSource& source, const ByteSink* sink, FramedSettings settings,
                    const CodecReport& report, FramesConsole& console) {
    FramedResult result;
    FrameReader reader;
    reader.Source = &source;
    if (!ReadFramedStart(reader, result)) return result;
    settings.MaxOrder = reader.Header.MaxOrder;
    settings.DictionarySize = reader.Header.DictionarySize;
    settings.BlockSize = reader.Header.BlockSize;
    PrintFramedSettings(report, reader.Header, settings.Threads);
    WholeChecksum whole;
    FrameJobs jobs(MemoryOf(settings, 0));
    FramePool pool(MemoryOf(settings, 0));
    StartPool(pool, DecodeJob, settings);
    const size_t window = pool.Threads.size() + 1;
    FrameRecord end;
    uint64_t endOffset = 0;
    bool ended = false;   // the end record is read
    bool stopped = false; // a fault in the container: its job is last in hand
    for (;;) {
        while (!ended && !stopped && jobs.InHand.size() < window) {
            FrameJob& job = NewJob(jobs);
            FramedResult step;
            switch (ReadRecord(reader, job.Record, job.Offset, &job.In, step)) {
            case ReadStep::Frame:
                result.FramedBytes += step.FramedBytes;
                Submit(pool, job);
                continue;
            case ReadStep::End:
                result.FramedBytes += step.FramedBytes;
                end = job.Record;
                endOffset = job.Offset;
                ended = true;
                jobs.InHand.pop_back();
                break;
            case ReadStep::Failed:
                // Reported once the frames before it are out.
                job.Status = step.Status;
                job.Problem = step.Problem;
                job.Done = true;
                stopped = true;
                break;
            }
        }
        if (jobs.InHand.empty()) break;
        FrameJob& job = *jobs.InHand.front();
        WaitFor(pool, job, report.LiveProgress && report.Console,
                [&] { ShowLive(console, jobs, result); });
        if (job.Status != FramedStatus::Ok) {
            Fail(result, job.Status, job.Problem);
            return result;
        }
        const uint8_t* block = DecodedBlock(job);
        if (sink && !sink->Write(sink->Context, block, job.Record.BlockLength)) {
            Fail(result, FramedStatus::WriteFailed);
            return result;
        }
        whole.Add(block, job.Record.BlockLength);
        result.SourceBytes += job.Record.BlockLength;
        result.Frames += 1;
        result.StoredFrames += job.Record.Kind == FrameKind::Stored;
        Retire(jobs);
        ShowLive(console, jobs, result);
    }
    if (whole.Value() != end.Checksum)
        Fail(
            result, FramedStatus::BadData,
            At("end record", end.Number, endOffset, "checksum of the whole source does not match"));
    return result;
}

// Every way out of a run: the progress line ended, the result as it stands.
template <typename Body> FramedResult Guarded(const CodecReport& report, Body body) {
    FramesConsole console{&report};
    FramedResult result;
    try {
        result = body(console);
    } catch (const std::bad_alloc&) {
        Fail(result, FramedStatus::OutOfMemory);
    } catch (const std::system_error&) {
        Fail(result, FramedStatus::OutOfMemory);
    }
    EndConsole(console, result);
    return result;
}

} // namespace

uint64_t FrameThreadMemory(uint32_t dictionarySize, uint32_t blockSize) {
    const uint64_t budget = dictionarySize * MiB;
    return budget + budget / ModelBeyondBudget + ModelTablesMemory + 2 * uint64_t{blockSize};
}

uint32_t DefaultFrameThreads(uint32_t cores, uint64_t physicalMemory, uint32_t dictionarySize,
                             uint32_t blockSize) {
    const uint64_t half = physicalMemory / 2;
    const uint64_t oneMoreFrame = 2 * uint64_t{blockSize};
    const uint64_t fit = half > oneMoreFrame
                             ? (half - oneMoreFrame) / FrameThreadMemory(dictionarySize, blockSize)
                             : 0;
    const uint64_t threads = std::min<uint64_t>({cores, fit, ThreadLimit});
    return threads > 0 ? static_cast<uint32_t>(threads) : 1;
}

std::string BlockSizeText(uint32_t blockSize) {
    if (blockSize % MiB == 0) return std::to_string(blockSize / MiB) + "M";
    return std::to_string(blockSize) + " bytes";
}

FramedResult EncodeFrames(const ByteSource& source, const ByteSink& sink,
                          const FramedSettings& settings, const CodecReport& report) {
    return Guarded(report, [&](FramesConsole& console) {
        return Encode(source, sink, settings, report, console);
    });
}

FramedResult DecodeFrames(const ByteSource& source, const ByteSink* sink,
                          const FramedSettings& settings, const CodecReport& report) {
    return Guarded(report, [&](FramesConsole& console) {
        return Decode(source, sink, settings, report, console);
    });
}

FramedResult ListFrames(const ByteSource& source, FrameListing& listing) {
    FramedResult result;
    listing = FrameListing{};
    FrameReader reader;
    reader.Source = &source;
    try {
        if (!ReadFramedStart(reader, result)) return result;
        listing.Header = reader.Header;
        for (;;) {
            FrameEntry entry;
            switch (ReadRecord(reader, entry.Record, entry.Offset, nullptr, result)) {
            case ReadStep::Frame:
                result.SourceBytes += entry.Record.BlockLength;
                result.Frames += 1;
                result.StoredFrames += entry.Record.Kind == FrameKind::Stored;
                listing.Frames.push_back(entry);
                continue;
            case ReadStep::End:
                listing.End = entry.Record;
                return result;
            case ReadStep::Failed:
                return result;
            }
        }
    } catch (const std::bad_alloc&) {
        Fail(result, FramedStatus::OutOfMemory);
    }
    return result;
}

} // namespace ostr
