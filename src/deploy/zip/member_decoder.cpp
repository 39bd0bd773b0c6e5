/*
 * Turns the compressed bytes of one zip member into its content. make_member_decoder picks a
 * decoder from the member's method number, and the caller then pulls output by calling read with a
 * buffer until it returns 0. The decoders defined here hold views into the archive's bytes, not
 * copies, so those bytes must outlive them. Their reads resume where the last one stopped, from a
 * position kept in the decoder or its library's state. A read that fails returns an error in place
 * of the count, so whatever it had already written to the buffer goes unreported.
 */
#include "deploy/zip/member_decoder.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "deploy/zip/bzip2_decoder.h"
#include "deploy/zip/inflate.h"

namespace kestova {

namespace {

// Copies a member stored without compression. The span doubles as the read position, because read
// cuts the copied bytes off its front: with 10 bytes left and a capacity of 4, the calls return 4,
// 4, 2 and then 0.
class StoredDecoder final : public MemberDecoder {
public:
    explicit StoredDecoder(std::span<const std::uint8_t> data) : data_(data) {}
    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, data_.size());
        std::memcpy(out, data_.data(), count);
        data_ = data_.subspan(count);
        return count;
    }

private:
    std::span<const std::uint8_t> data_;
};

// Runs zlib over a raw deflate stream. zlib counts input and output in uInt, so both are passed in
// pieces of at most kMaxDecoderFeed bytes, which the loop in read joins up.
class ZlibDecoder final : public MemberDecoder {
public:
    explicit ZlibDecoder(std::span<const std::uint8_t> data) : data_(data) {
        // Negative window bits select raw deflate, with no zlib header or checksum, as zip stores
        // it. A constructor has no result to return, so a failure is remembered here and reported
        // by read.
        ready_ = inflateInit2(&stream_, -15) == Z_OK;
    }
    ~ZlibDecoder() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        if (!ready_) {
            return damaged_stream("could not start the deflate decoder");
        }
        std::size_t produced = 0;
        while (!ended_ && produced < capacity) {
            // Refill only when the previous piece is used up, or its unread bytes would be lost.
            // After the last piece the feed is 0, and inflate then answers Z_BUF_ERROR if the
            // stream still wants input.
            if (stream_.avail_in == 0) {
                const std::size_t feed = std::min(data_.size(), kMaxDecoderFeed);
                stream_.next_in = const_cast<Bytef*>(data_.data());
                stream_.avail_in = static_cast<uInt>(feed);
                data_ = data_.subspan(feed);
            }
            const std::size_t room = std::min(capacity - produced, kMaxDecoderFeed);
            stream_.next_out = out + produced;
            stream_.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            // zlib lowers avail_out by what it wrote: a room of 4096 with 1000 left over means
            // 3096 new bytes.
            produced += room - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR && stream_.avail_in == 0 && data_.empty()) {
                // Z_BUF_ERROR only says that no progress was possible. It means truncation once
                // both the current piece and data_ are used up; with bytes left in data_, the loop
                // goes round and refills.
                return damaged_stream("unexpected end of compressed data");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return damaged_stream(stream_.msg != nullptr ? stream_.msg
                                                             : "invalid deflate data");
            }
        }
        return produced;
    }

private:
    std::span<const std::uint8_t> data_;
    // zlib's internal state points back to this struct, so it must keep its address from
    // inflateInit2 to inflateEnd.
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

// Decodes Deflate64 through Inflater, since zlib's inflate does not support it. The chunks need
// not match the caller's buffer, so pending_ keeps what did not fit: of a 150-byte chunk, a read
// of 100 leaves 50 for the next read.
class Deflate64Decoder final : public MemberDecoder {
public:
    explicit Deflate64Decoder(std::span<const std::uint8_t> data)
        : inflater_(data, DeflateVariant::Deflate64) {}
    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        std::size_t produced = 0;
        while (produced < capacity) {
            // pending_ points into the inflater's own output, which the next call to next()
            // invalidates, so it must be fully copied out first.
            if (pending_.empty()) {
                auto chunk = inflater_.next();
                if (!chunk) {
                    return damaged_stream(chunk.error().text());
                }
                if (chunk->empty()) {
                    break;
                }
                pending_ = *chunk;
            }
            const std::size_t count = std::min(capacity - produced, pending_.size());
            std::memcpy(out + produced, pending_.data(), count);
            pending_ = pending_.subspan(count);
            produced += count;
        }
        return produced;
    }

private:
    Inflater inflater_;
    std::span<const std::uint8_t> pending_;
};

// Far above what any xz preset needs (xz -9e decodes in 65 MiB); a stream that asks for more is
// refused instead of allocated.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{1} << 30;

// Both the zip LZMA method (a raw LZMA1 stream after a small header) and xz.
class LzmaDecoder final : public MemberDecoder {
public:
    explicit LzmaDecoder(std::span<const std::uint8_t> data) : data_(data) {}
    ~LzmaDecoder() override {
        // lzma_end accepts a stream still at LZMA_STREAM_INIT, as when a raw stream was opened but
        // not read.
        lzma_end(&stream_);
        // The options were allocated by liblzma with its default allocator, so free releases them.
        // For xz the pointer is null, which free ignores.
        free(options_);
    }

    // The start result waits in init_ until the first read reports it. Flags of 0 accept a single
    // xz stream, not several joined together.
    static std::unique_ptr<LzmaDecoder> xz(std::span<const std::uint8_t> data) {
        auto decoder = std::make_unique<LzmaDecoder>(data);
        decoder->init_ = lzma_stream_decoder(&decoder->stream_, kXzMemoryLimit, 0);
        return decoder;
    }

    // The zip LZMA header: version (2 bytes), properties size (2 bytes, 5), properties.
    static Result<std::unique_ptr<MemberDecoder>, ZipError> zip_lzma(
        std::span<const std::uint8_t> data, std::uint64_t size) {
        // The header is 9 bytes long: 4 for version and properties size, then 5 of properties. The
        // size is little-endian, so 5 appears as the bytes 5 and 0.
        if (data.size() < 9 || data[2] != 5 || data[3] != 0) {
            return damaged_stream("invalid lzma header");
        }
        auto decoder = std::make_unique<LzmaDecoder>(data.subspan(9));
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, data.data() + 4, 5) != LZMA_OK) {
            return damaged_stream("invalid lzma properties");
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // From here the decoder owns the options, and its destructor frees them on any return.
        decoder->options_ = options;
        // The end marker is optional in zip; the declared size ends the stream either way.
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        // Matches never reach back past the content's start, so a dictionary as large as the
        // content decodes the same; a header asking for gigabytes then costs no more.
        const std::uint64_t dictionary = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
        // The value only ever shrinks, so the cast to 32 bits cannot lose anything. If the header
        // asks for 64 MiB, 1 MiB of content brings that down to 1 MiB, and 100 bytes of content to
        // LZMA_DICT_SIZE_MIN.
        if (options->dict_size > dictionary) {
            options->dict_size = static_cast<std::uint32_t>(dictionary);
        }
        // liblzma takes the size in two 32-bit halves: 5 GiB, 0x140000000, becomes low 0x40000000
        // and high 1.
        options->ext_size_low = static_cast<std::uint32_t>(size);
        options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
        // The dictionary is allocated at the first read: a member opened only to check it costs
        // nothing.
        decoder->raw_ = true;
        return std::unique_ptr<MemberDecoder>(std::move(decoder));
    }

    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        // The flag is cleared first so the start is tried once; its result stays in init_, and a
        // failed start fails later reads as well.
        if (raw_) {
            raw_ = false;
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, options_},
                                      {LZMA_VLI_UNKNOWN, nullptr}};
            init_ = lzma_raw_decoder(&stream_, filters);
        }
        if (init_ != LZMA_OK) {
            return damaged_stream("could not start the lzma decoder");
        }
        std::size_t produced = 0;
        while (!ended_ && produced < capacity) {
            // avail_in is a size_t here, so the whole input goes in at once. Emptying data_ keeps
            // it from being fed again.
            if (stream_.avail_in == 0 && !data_.empty()) {
                stream_.next_in = data_.data();
                stream_.avail_in = data_.size();
                data_ = {};
            }
            stream_.next_out = out + produced;
            stream_.avail_out = capacity - produced;
            // Once LZMA_FINISH has been passed, liblzma expects it on the following calls too.
            // That holds because avail_in stays 0 after the only feed is used up.
            const lzma_ret rc = lzma_code(&stream_, stream_.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
            produced = capacity - stream_.avail_out;
            if (rc == LZMA_STREAM_END) {
                ended_ = true;
            } else if (rc == LZMA_BUF_ERROR) {
                // liblzma gives this code when repeated calls make no progress. The loop condition
                // guarantees output room, so what is lacking is input.
                return damaged_stream("unexpected end of compressed data");
            } else if (rc != LZMA_OK) {
                return damaged_stream("invalid lzma data");
            }
        }
        return produced;
    }

private:
    std::span<const std::uint8_t> data_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    lzma_ret init_ = LZMA_PROG_ERROR;
    void* options_ = nullptr;
    bool raw_ = false;  // a raw LZMA1 stream, to be started at the first read
    bool ended_ = false;
};

// Decodes one or more zstd frames in a row. zstd advances input_.pos itself, which carries the
// position between reads, and in_frame_ tells a finished member from one cut short.
class ZstdDecoder final : public MemberDecoder {
public:
    explicit ZstdDecoder(std::span<const std::uint8_t> data)
        : stream_(ZSTD_createDStream()), input_{data.data(), data.size(), 0} {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        if (stream_ == nullptr) {
            return damaged_stream("could not start the zstd decoder");
        }
        ZSTD_outBuffer output{out, capacity, 0};
        while (output.pos < capacity) {
            // Frames may follow one another; the stream ends with the input at a frame's end.
            if (input_.pos == input_.size && !in_frame_) {
                break;
            }
            const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input_);
            if (ZSTD_isError(rc)) {
                return damaged_stream(ZSTD_getErrorName(rc));
            }
            // zstd returns 0 only when a frame is fully decoded and flushed.
            in_frame_ = rc != 0;
            // The check for spare room matters: with a full buffer, zstd may merely be holding
            // back output that the next read will fetch.
            if (in_frame_ && input_.pos == input_.size && output.pos < capacity) {
                return damaged_stream("unexpected end of compressed data");
            }
        }
        return output.pos;
    }

private:
    ZSTD_DStream* stream_;
    ZSTD_inBuffer input_;
    // Starts true so that empty input is reported as truncated, not taken for an empty member.
    bool in_frame_ = true;
};

// Zip fields are little-endian: 0x1234 is written as 34 12. put32 and put64 keep that order by
// writing the low half first.
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// libarchive decodes PPMd. It is handed the member's local entry, in place in the archive's
// bytes, followed by a central directory of that one member: a one-member archive of its own,
// read through callbacks so the member's data is never copied.
std::string one_member_directory(const ZipMember& member, std::uint64_t local_size) {
    std::string out;
    // In these fields 0xffffffff itself means "see the zip64 extra field", hence >=. If either
    // size reaches it, both are marked, because the extra field below supplies both.
    const bool big = member.size >= 0xffffffffu || member.compressed_size >= 0xffffffffu;
    const std::uint64_t directory_offset = local_size;
    put32(out, 0x02014b50);
    put16(out, 45);
    put16(out, member.version_needed);
    put16(out, member.flags);
    put16(out, member.method);
    put16(out, member.mod_time);
    put16(out, member.mod_date);
    put32(out, member.crc32);
    put32(out, big ? 0xffffffffu : static_cast<std::uint32_t>(member.compressed_size));
    put32(out, big ? 0xffffffffu : static_cast<std::uint32_t>(member.size));
    put16(out, static_cast<std::uint16_t>(member.raw_name.size()));
    // The extra field is 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all.
    put16(out, big ? 20 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, 0);  // local header offset
    out += member.raw_name;
    if (big) {
        put16(out, 1);
        put16(out, 16);
        // The format fixes this order: uncompressed size first.
        put64(out, member.size);
        put64(out, member.compressed_size);
    }
    // Taken before the end records are appended, since it must cover the directory header alone:
    // 46 bytes plus the name, so 51 for a 5-byte name, or 71 with the extra field.
    const std::uint64_t directory_size = out.size();
    if (directory_offset >= 0xffffffffu) {
        // Where the zip64 end record begins, counted from the start of the local entry. It must be
        // computed before the record is written, as the locator further down points to it.
        const std::uint64_t record = local_size + out.size();
        put32(out, 0x06064b50);
        // This length leaves out the signature and itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, 1);
        put64(out, 1);
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(directory_size));
    // An offset too large for the field is capped at 0xffffffff, which sends the reader to the
    // zip64 record.
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, 0xffffffffu)));
    put16(out, 0);
    return out;
}

// Presents local_ and directory_ to libarchive as one continuous file, with position_ as the
// offset into the pair. libarchive keeps a pointer to this object for its callbacks, so the object
// must not move once opened.
class PpmdDecoder final : public MemberDecoder {
public:
    PpmdDecoder(const ZipMember& member, std::span<const std::uint8_t> local)
        : local_(local), directory_(one_member_directory(member, local.size())) {}
    ~PpmdDecoder() override {
        if (archive_ != nullptr) {
            archive_read_free(archive_);
        }
    }

    Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) override {
        if (!opened_) {
            // Set before the attempt, so a failed open is not repeated and failed_ answers later
            // reads.
            opened_ = true;
            failed_ = !open();
        }
        if (failed_) {
            return damaged_stream("invalid ppmd data");
        }
        const la_ssize_t count = archive_read_data(archive_, out, capacity);
        if (count < 0) {
            failed_ = true;
            return damaged_stream("invalid ppmd data");
        }
        return static_cast<std::size_t>(count);
    }

private:
    bool open() {
        archive_ = archive_read_new();
        archive_entry* entry = nullptr;
        // The callbacks and their data must be in place before archive_read_open1, which may
        // already call them. Anything but ARCHIVE_OK, even a warning, counts as failure; archive_
        // stays set for the destructor to free.
        return archive_ != nullptr &&
               archive_read_support_format_zip_seekable(archive_) == ARCHIVE_OK &&
               archive_read_set_read_callback(archive_, &PpmdDecoder::read_bytes) == ARCHIVE_OK &&
               archive_read_set_seek_callback(archive_, &PpmdDecoder::seek) == ARCHIVE_OK &&
               archive_read_set_skip_callback(archive_, &PpmdDecoder::skip) == ARCHIVE_OK &&
               archive_read_set_callback_data(archive_, this) == ARCHIVE_OK &&
               archive_read_open1(archive_) == ARCHIVE_OK &&
               archive_read_next_header(archive_, &entry) == ARCHIVE_OK;
    }

    std::uint64_t total() const { return local_.size() + directory_.size(); }

    // Everything from the position to the end of the part it lies in.
    static la_ssize_t read_bytes(archive*, void* self_data, const void** buffer) {
        auto* self = static_cast<PpmdDecoder*>(self_data);
        const std::uint64_t at = self->position_;
        // With a local entry of 1000 bytes and a directory of 73, calls from position 0 give 1000
        // bytes, then 73, then 0, which libarchive takes as the end of the file.
        if (at < self->local_.size()) {
            *buffer = self->local_.data() + at;
            self->position_ = self->local_.size();
            return static_cast<la_ssize_t>(self->local_.size() - at);
        }
        const std::uint64_t in_directory = at - self->local_.size();
        if (in_directory >= self->directory_.size()) {
            return 0;
        }
        *buffer = self->directory_.data() + in_directory;
        self->position_ = self->total();
        return static_cast<la_ssize_t>(self->directory_.size() - in_directory);
    }

    static la_int64_t seek(archive*, void* self_data, la_int64_t offset, int whence) {
        auto* self = static_cast<PpmdDecoder*>(self_data);
        const auto base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(self->position_)
                                               : static_cast<la_int64_t>(self->total());
        const la_int64_t to = base + offset;
        // Landing exactly on the end is allowed, and the next read then returns 0. With a total of
        // 1073, an offset of -22 from the end gives 1051.
        if (to < 0 || static_cast<std::uint64_t>(to) > self->total()) {
            return ARCHIVE_FATAL;
        }
        self->position_ = static_cast<std::uint64_t>(to);
        return to;
    }

    static la_int64_t skip(archive*, void* self_data, la_int64_t request) {
        auto* self = static_cast<PpmdDecoder*>(self_data);
        // This cannot wrap, because position_ never passes total(). A skip of 50 at 1060 of 1073
        // moves 13 and returns 13, telling libarchive how far it really got.
        const std::uint64_t left = self->total() - self->position_;
        const std::uint64_t step =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
        self->position_ += step;
        return static_cast<la_int64_t>(step);
    }

    std::span<const std::uint8_t> local_;
    std::string directory_;
    archive* archive_ = nullptr;
    std::uint64_t position_ = 0;
    bool opened_ = false;
    bool failed_ = false;
};

}  // namespace

Result<std::unique_ptr<MemberDecoder>, ZipError> make_member_decoder(const MemberData& data) {
    const ZipMember& member = *data.member;
    // The method number comes straight from the member and may match no enumerator; such values
    // fall through the switch to the error at the end.
    switch (static_cast<ZipMethod>(member.method)) {
        case ZipMethod::Stored:
            return std::unique_ptr<MemberDecoder>(std::make_unique<StoredDecoder>(data.compressed));
        case ZipMethod::Deflate:
            return std::unique_ptr<MemberDecoder>(std::make_unique<ZlibDecoder>(data.compressed));
        case ZipMethod::Deflate64:
            return std::unique_ptr<MemberDecoder>(
                std::make_unique<Deflate64Decoder>(data.compressed));
        case ZipMethod::Bzip2:
            return make_bzip2_decoder(data.compressed);
        case ZipMethod::Lzma:
            // Raw LZMA data may lack an end marker, so the declared size goes along to tell the
            // decoder where to stop.
            return LzmaDecoder::zip_lzma(data.compressed, member.size);
        case ZipMethod::Xz:
            return std::unique_ptr<MemberDecoder>(LzmaDecoder::xz(data.compressed));
        case ZipMethod::Zstd:
            return std::unique_ptr<MemberDecoder>(std::make_unique<ZstdDecoder>(data.compressed));
        // PPMd needs the whole local entry, header included, because libarchive parses it as part
        // of an archive. The member is read only during construction.
        case ZipMethod::Ppmd:
            return std::unique_ptr<MemberDecoder>(
                std::make_unique<PpmdDecoder>(member, data.local_entry));
    }
    return fail(ZipError{ZipErrorKind::UnsupportedMethod,
                         "compression method " + std::to_string(member.method)});
}

}  // namespace kestova
