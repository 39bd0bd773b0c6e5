#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "deploy/zip/decode_threads.h"
#include "deploy/zip/zip_reader.h"

namespace kestova {

// The content of one member, piece by piece. A large member is decoded a few pieces ahead on a
// helper thread (when DecodeThreads lends one), so that decoding runs beside whatever the caller
// does with the piece before; a small one is decoded on the caller's thread when asked, into
// `scratch`, which the caller keeps for all the members it reads.
class MemberPieces {
public:
    MemberPieces(ZipMemberReader reader, std::uint64_t size, std::span<char> scratch);
    ~MemberPieces();
    MemberPieces(const MemberPieces&) = delete;
    MemberPieces& operator=(const MemberPieces&) = delete;

    // The next piece, valid until the next call; empty once the whole content has been read
    // and checked. A failure is the reader's.
    Result<std::span<const char>, ZipError> next();

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        bool last = false;  // the content's end, or a failure
        std::optional<ZipError> error;
    };

    void decode_ahead();

    ZipMemberReader reader_;
    DecodeThreads::Lease helper_slot_;
    std::span<char> own_;  // decoding on the caller's thread when not empty
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Piece>> free_;
    std::deque<std::unique_ptr<Piece>> ready_;
    std::unique_ptr<Piece> lent_;  // the piece the caller holds
    bool stopping_ = false;
    bool done_ = false;
    std::thread helper_;
};

}  // namespace kestova
