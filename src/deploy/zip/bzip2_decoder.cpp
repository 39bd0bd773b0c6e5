#include "deploy/zip/bzip2_decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "deploy/zip/decode_threads.h"
#include "util/console.h"
#include "util/try.h"

namespace kestova {
namespace {

constexpr std::uint64_t kBlockMark = 0x314159265359;
constexpr std::uint64_t kEndMark = 0x177245385090;
constexpr std::uint64_t kHeaderBits = 32;  // "BZh" and the block size digit
// What a helper decodes of one block before it waits for the reader. A block usually gives
// about a megabyte; one of long runs gives up to fifty times its size, and the reader decodes
// the rest of such a block itself.
constexpr std::size_t kBlockAhead = std::size_t{4} << 20;
// Blocks are decoded on the reader's thread and as many helpers: more run no quicker, as each
// block's 3.6 MB table then falls out of the shared cache.
constexpr std::size_t kMostHelpers = 3;
// Less compressed data than this is one block or two.
constexpr std::size_t kMinParallelBytes = 256 * 1024;

// `count` bits (at most 57) from bit `at`, the first bit the highest; the caller keeps them
// inside the data.
std::uint64_t bits_at(std::span<const std::uint8_t> data, std::uint64_t at, int count) {
    const std::uint64_t first = at / 8;
    const std::uint64_t last = (at + count - 1) / 8;
    std::uint64_t value = 0;
    for (std::uint64_t i = first; i <= last; ++i)
        value = (value << 8) | data[i];
    const int spare = static_cast<int>((last + 1) * 8 - (at + count));
    return (value >> spare) & ((std::uint64_t{1} << count) - 1);
}

// For each byte value, the bit offsets within the byte before it at which a mark beginning
// there would cover this whole byte with this value: bits 0-7 for the block mark, 8-15 for the
// end mark. Only bytes with a bit set need a closer look.
std::array<std::uint16_t, 256> mark_table() {
    std::array<std::uint16_t, 256> table{};
    for (int r = 0; r < 8; ++r) {
        table[(kBlockMark >> (32 + r)) & 0xff] |= 1u << r;
        table[(kEndMark >> (32 + r)) & 0xff] |= 1u << (8 + r);
    }
    return table;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            pending_ = static_cast<std::uint8_t>((pending_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(pending_);
                pending_ = 0;
                filled_ = 0;
            }
        }
    }
    void finish() {
        if (filled_ > 0)
            out_.push_back(static_cast<std::uint8_t>(pending_ << (8 - filled_)));
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint8_t pending_ = 0;
    int filled_ = 0;
};

// One bzip2 stream from start to end on the caller's thread. The first `skip` bytes of content
// are decoded and dropped.
class StreamDecoder final : public MemberDecoder {
public:
    explicit StreamDecoder(std::span<const std::uint8_t> data, std::uint64_t skip = 0)
        : data_(data), skip_(skip) {
        ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    }
    ~StreamDecoder() override {
        if (ready_)
            BZ2_bzDecompressEnd(&stream_);
    }

    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        while (skip_ > 0 && !ended_) {
            std::uint8_t scratch[65536];
            const std::size_t got = TRY(decode(scratch, std::min<std::uint64_t>(skip_, 65536)));
            skip_ -= got;
        }
        if (skip_ > 0)
            return damaged_stream("invalid bzip2 data");
        return decode(out, capacity);
    }

private:
    Result<std::size_t, ZipError> decode(std::uint8_t* out, std::size_t capacity) {
        if (!ready_)
            return damaged_stream("could not start the bzip2 decoder");
        std::size_t produced = 0;
        while (!ended_ && produced < capacity) {
            if (stream_.avail_in == 0) {
                if (data_.empty())
                    return damaged_stream("unexpected end of compressed data");
                const std::size_t feed = std::min(data_.size(), kMaxDecoderFeed);
                stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data_.data()));
                stream_.avail_in = static_cast<unsigned>(feed);
                data_ = data_.subspan(feed);
            }
            const std::size_t room = std::min(capacity - produced, kMaxDecoderFeed);
            stream_.next_out = reinterpret_cast<char*>(out + produced);
            stream_.avail_out = static_cast<unsigned>(room);
            const int rc = BZ2_bzDecompress(&stream_);
            produced += room - stream_.avail_out;
            if (rc == BZ_STREAM_END)
                ended_ = true;
            else if (rc != BZ_OK)
                return damaged_stream("invalid bzip2 data");
        }
        return produced;
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t skip_ = 0;
    bz_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

// libbz2's memory for a block (its state, and the 3.6 MB table of a 900 kB block) is kept by
// each helper thread from one block to the next: memory never touched before costs a page
// fault a page. Other threads give it back at once.
struct KeptMemory {
    static constexpr std::size_t kHeader = 16;  // holds the size, keeps the alignment
    static constexpr std::size_t kMostKept = 4;

    ~KeptMemory() {
        for (void* block : blocks)
            std::free(block);
    }
    std::vector<void*> blocks;  // as malloc gave them, header first
    bool keeping = false;       // on a helper thread
};
thread_local KeptMemory t_kept;

std::size_t block_size(void* block) {
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return size;
}

void* take_memory(void*, int items, int size) {
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    auto& kept = t_kept.blocks;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (block_size(*it) == bytes) {
            void* block = *it;
            kept.erase(it);
            return static_cast<char*>(block) + KeptMemory::kHeader;
        }
    }
    void* block = std::malloc(bytes + KeptMemory::kHeader);
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    return static_cast<char*>(block) + KeptMemory::kHeader;
}

void give_memory(void*, void* at) {
    if (at == nullptr)
        return;
    void* block = static_cast<char*>(at) - KeptMemory::kHeader;
    if (t_kept.keeping && t_kept.blocks.size() < KeptMemory::kMostKept)
        t_kept.blocks.push_back(block);
    else
        std::free(block);
}

// One block, decoded as a stream of its own.
struct BlockJob {
    enum class State { Waiting, Running, Done };

    explicit BlockJob(std::size_t index_) : index(index_) {}
    ~BlockJob() { release(); }
    BlockJob(const BlockJob&) = delete;
    BlockJob& operator=(const BlockJob&) = delete;

    void release() {
        if (started)
            BZ2_bzDecompressEnd(&stream);
        started = false;
    }

    // Decodes up to `capacity` more bytes into `out`; false on damage.
    bool decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) {
        produced = 0;
        if (!started) {
            stream.bzalloc = &take_memory;
            stream.bzfree = &give_memory;
            if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
                return false;
            started = true;
            stream.next_in = reinterpret_cast<char*>(packed.data());
            stream.avail_in = static_cast<unsigned>(packed.size());
        }
        while (!ended && produced < capacity) {
            const std::size_t room = std::min(capacity - produced, kMaxDecoderFeed);
            const unsigned input_before = stream.avail_in;
            stream.next_out = reinterpret_cast<char*>(out + produced);
            stream.avail_out = static_cast<unsigned>(room);
            const int rc = BZ2_bzDecompress(&stream);
            produced += room - stream.avail_out;
            if (rc == BZ_STREAM_END) {
                ended = true;
                release();
            } else if (rc != BZ_OK) {
                return false;
            } else if (stream.avail_in == input_before && stream.avail_out == room) {
                return false;  // all input taken and no end: the block was cut short
            }
        }
        return true;
    }

    std::size_t index;
    State state = State::Waiting;
    std::vector<std::uint8_t> packed;
    std::unique_ptr<std::uint8_t[]> decoded;  // not zeroed first: it is written before it is read
    std::size_t decoded_size = 0;
    std::size_t taken = 0;
    bz_stream stream{};
    bool started = false;
    bool ended = false;
    bool failed = false;
};

// Blocks decoded ahead on helper threads and handed over in order. When a block does not decode
// on its own (the layout was a wrong guess, or the data is damaged), the stream is decoded again
// from its start on the reader's thread, past what was already handed over, so the outcome is
// always that of decoding it whole.
class ParallelDecoder final : public MemberDecoder {
public:
    explicit ParallelDecoder(std::span<const std::uint8_t> data) : data_(data) {}

    ~ParallelDecoder() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_helpers_.notify_all();
        for (auto& helper : helpers_)
            helper.join();
    }

    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        if (!started_)
            start();
        std::size_t produced = 0;
        while (produced < capacity) {
            if (fallback_) {
                produced += TRY(fallback_->read(out + produced, capacity - produced));
                break;
            }
            if (!current_ && !next_job()) {
                break;  // every block handed over
            }
            if (current_->failed) {
                fall_back();
                continue;
            }
            BlockJob& job = *current_;
            if (job.taken < job.decoded_size) {
                const std::size_t count =
                    std::min(capacity - produced, job.decoded_size - job.taken);
                std::memcpy(out + produced, job.decoded.get() + job.taken, count);
                job.taken += count;
                produced += count;
                delivered_ += count;
                continue;
            }
            if (job.ended) {
                finish_current();
                continue;
            }
            // A block that gives more than the helpers decode ahead: the rest comes from here.
            std::size_t count = 0;
            if (!job.decode(out + produced, capacity - produced, count)) {
                fall_back();
                continue;
            }
            produced += count;
            delivered_ += count;
        }
        return produced;
    }

private:
    // Looks for the blocks at the first read, so that a member opened only to check it costs
    // nothing.
    void start() {
        started_ = true;
        // A stream of one block (up to 900 kB of content) is not worth a helper.
        auto layout = data_.size() >= kMinParallelBytes ? find_bzip2_blocks(data_) : std::nullopt;
        if (layout && layout->blocks.size() >= 2)
            helper_slots_ = DecodeThreads::take(std::min(layout->blocks.size() - 1, kMostHelpers));
        if (helper_slots_.count() == 0) {
            fallback_ = std::make_unique<StreamDecoder>(data_);
            return;
        }
        layout_ = std::move(*layout);
        window_limit_ = helper_slots_.count() + 2;
        {
            std::lock_guard lock(mutex_);
            fill_window();
        }
        for (std::size_t i = 0; i < helper_slots_.count(); ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (...) {
                // The helpers that started (or the fallback) do the work.
                console_err_caught("[deploy] could not start a bzip2 decoding thread");
                break;
            }
        }
        if (helpers_.empty())
            fallback_ = std::make_unique<StreamDecoder>(data_);
    }

    // Jobs for the next blocks, up to the window's size. Called under the lock.
    void fill_window() {
        while (window_.size() < window_limit_ && next_block_ < layout_.blocks.size())
            window_.push_back(std::make_unique<BlockJob>(next_block_++));
    }

    // The next block's job once a helper is done with it; false after the last block.
    // A block no helper has begun is decoded here rather than waited for.
    bool next_job() {
        std::unique_lock lock(mutex_);
        if (window_.empty())
            return false;
        const bool mine = window_.front()->state == BlockJob::State::Waiting;
        if (mine)
            window_.front()->state = BlockJob::State::Running;
        else
            wake_reader_.wait(lock,
                              [&] { return window_.front()->state == BlockJob::State::Done; });
        current_ = std::move(window_.front());
        window_.pop_front();
        fill_window();
        if (mine)
            take_spare(*current_);
        lock.unlock();
        wake_helpers_.notify_all();
        if (mine)
            run(*current_);
        return true;
    }

    // Under the lock.
    void take_spare(BlockJob& job) {
        if (!spare_.empty()) {
            job.decoded = std::move(spare_.back());
            spare_.pop_back();
        }
    }

    // Decodes as much of the block as is decoded ahead; outside the lock.
    void run(BlockJob& job) {
        job.packed = standalone_block(data_, layout_, job.index);
        if (!job.decoded)
            job.decoded.reset(new std::uint8_t[kBlockAhead]);
        job.failed = !job.decode(job.decoded.get(), kBlockAhead, job.decoded_size);
        if (job.ended)
            std::vector<std::uint8_t>().swap(job.packed);
    }

    void help() {
        t_kept.keeping = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            BlockJob* job = nullptr;
            wake_helpers_.wait(lock, [&] {
                if (stopping_)
                    return true;
                for (auto& waiting : window_) {
                    if (waiting->state == BlockJob::State::Waiting) {
                        job = waiting.get();
                        return true;
                    }
                }
                return false;
            });
            if (stopping_)
                return;
            job->state = BlockJob::State::Running;
            take_spare(*job);
            lock.unlock();
            run(*job);
            lock.lock();
            job->state = BlockJob::State::Done;
            wake_reader_.notify_one();
        }
    }

    // The block handed over whole: its buffer serves a later block.
    void finish_current() {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(current_->decoded));
        current_.reset();
    }

    void fall_back() {
        current_.reset();
        fallback_ = std::make_unique<StreamDecoder>(data_, delivered_);
    }

    std::span<const std::uint8_t> data_;
    Bzip2Layout layout_;
    bool started_ = false;
    DecodeThreads::Lease helper_slots_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_helpers_;
    std::condition_variable wake_reader_;
    std::deque<std::unique_ptr<BlockJob>> window_;  // the next blocks, in order
    std::size_t window_limit_ = 0;
    std::size_t next_block_ = 0;  // the first block without a job yet
    bool stopping_ = false;
    std::unique_ptr<BlockJob> current_;  // the block being handed over, the reader's alone
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;  // buffers of blocks handed over
    std::uint64_t delivered_ = 0;
    std::unique_ptr<MemberDecoder> fallback_;
};

}  // namespace

std::optional<Bzip2Layout> find_bzip2_blocks(std::span<const std::uint8_t> data) {
    static const std::array<std::uint16_t, 256> table = mark_table();
    if (data.size() < 4 + 10 || data[0] != 'B' || data[1] != 'Z' || data[2] != 'h' ||
        data[3] < '1' || data[3] > '9') {
        return std::nullopt;
    }
    Bzip2Layout layout;
    layout.level = data[3];
    const std::uint64_t total_bits = std::uint64_t{data.size()} * 8;
    bool ended = false;
    for (std::size_t i = kHeaderBits / 8 + 1; i < data.size() && !ended; ++i) {
        const std::uint16_t candidates = table[data[i]];
        if (candidates == 0)
            continue;
        for (int r = 0; r < 8 && !ended; ++r) {
            const bool block = (candidates >> r) & 1;
            const bool end = (candidates >> (8 + r)) & 1;
            if (!block && !end)
                continue;
            const std::uint64_t at = std::uint64_t{i - 1} * 8 + r;
            if (at < kHeaderBits || at + 48 > total_bits)
                continue;
            const std::uint64_t mark = bits_at(data, at, 48);
            if (block && mark == kBlockMark) {
                layout.blocks.push_back(at);
            } else if (end && mark == kEndMark) {
                layout.end = at;
                ended = true;
            }
        }
    }
    if (!ended || layout.blocks.empty() || layout.blocks.front() != kHeaderBits ||
        layout.end + 48 + 32 > total_bits) {
        return std::nullopt;
    }
    layout.stream_crc = static_cast<std::uint32_t>(bits_at(data, layout.end + 48, 32));
    // A mark found by chance inside a block almost surely breaks this.
    std::uint32_t combined = 0;
    for (std::uint64_t at : layout.blocks) {
        combined = (combined << 1) | (combined >> 31);
        combined ^= static_cast<std::uint32_t>(bits_at(data, at + 48, 32));
    }
    if (combined != layout.stream_crc)
        return std::nullopt;
    return layout;
}

std::vector<std::uint8_t> standalone_block(std::span<const std::uint8_t> data,
                                           const Bzip2Layout& layout, std::size_t k) {
    const std::uint64_t from = layout.blocks[k];
    const std::uint64_t to = k + 1 < layout.blocks.size() ? layout.blocks[k + 1] : layout.end;
    const std::uint64_t count = to - from;
    std::vector<std::uint8_t> out;
    out.reserve(4 + count / 8 + 12);
    out.insert(out.end(), {'B', 'Z', 'h', layout.level});
    const std::uint64_t whole = count / 8;
    const std::uint8_t* source = data.data() + from / 8;
    const int shift = static_cast<int>(from % 8);
    if (shift == 0) {
        out.insert(out.end(), source, source + whole);
    } else {
        // The byte after the last whole one always exists: the end mark follows the blocks.
        for (std::uint64_t j = 0; j < whole; ++j) {
            out.push_back(
                static_cast<std::uint8_t>((source[j] << shift) | (source[j + 1] >> (8 - shift))));
        }
    }
    BitWriter writer(out);
    const int rest = static_cast<int>(count % 8);
    if (rest > 0)
        writer.put(bits_at(data, from + whole * 8, rest), rest);
    writer.put(kEndMark, 48);
    writer.put(bits_at(data, from + 48, 32), 32);  // the block's CRC
    writer.finish();
    return out;
}

std::unique_ptr<MemberDecoder> make_bzip2_decoder(std::span<const std::uint8_t> data) {
    return std::make_unique<ParallelDecoder>(data);
}

}  // namespace kestova
