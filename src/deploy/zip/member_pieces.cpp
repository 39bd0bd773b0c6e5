/*
 * Hands out a member's content through next(), in one of two modes fixed by the constructor. With
 * a helper thread, Piece buffers circulate: decode_ahead takes one from free_, fills it and queues
 * it in ready_, and next() lends it to the caller and returns it to free_ on the following call.
 * Without one, next() reads straight into the scratch buffer. The queues and flags are shared
 * under mutex_, while reader_ belongs to whichever thread decodes.
 */
#include "deploy/zip/member_pieces.h"

#include "util/console.h"
#include "util/try.h"

namespace kestova {
namespace {

// Below this a member is decoded on the caller's thread: a helper would cost more than it saves.
constexpr std::uint64_t kAheadFrom = std::uint64_t{8} << 20;
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kPiecesAhead = 3;

}  // namespace

MemberPieces::MemberPieces(ZipMemberReader reader, std::uint64_t size, std::span<char> scratch)
    : reader_(std::move(reader)) {
    if (size >= kAheadFrom)
        helper_slot_ = DecodeThreads::take(1);
    if (helper_slot_.count() == 1) {
        for (std::size_t i = 0; i < kPiecesAhead; ++i) {
            auto piece = std::make_unique<Piece>();
            piece->bytes.reset(new char[kPieceSize]);
            free_.push_back(std::move(piece));
        }
        try {
            // Started after free_ is filled, since from here on the queues may be touched only
            // under mutex_.
            helper_ = std::thread([this] { decode_ahead(); });
            return;
        } catch (...) {
            console_err_caught("[deploy] could not start a zip decoding thread");
            free_.clear();
            helper_slot_ = DecodeThreads::Lease();
        }
    }
    own_ = scratch;
}

MemberPieces::~MemberPieces() {
    if (!helper_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the helper cannot miss it between testing its condition and going
        // to sleep. A helper in the middle of a piece finishes that piece first, and join waits
        // for it.
        stopping_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

Result<std::span<const char>, ZipError> MemberPieces::next() {
    if (!own_.empty()) {
        const std::size_t count = TRY(reader_.read(own_.data(), own_.size()));
        return std::span<const char>(own_.data(), count);
    }
    std::unique_lock lock(mutex_);
    if (lent_)
        free_.push_back(std::move(lent_));
    changed_.notify_all();
    // The helper exits after its last piece, so waiting again would never end.
    if (done_ && ready_.empty())
        return std::span<const char>();
    changed_.wait(lock, [&] { return !ready_.empty(); });
    lent_ = std::move(ready_.front());
    ready_.pop_front();
    if (lent_->last)
        done_ = true;
    if (lent_->error)
        return fail(*lent_->error);
    return std::span<const char>(lent_->bytes.get(), lent_->size);
}

void MemberPieces::decode_ahead() {
    for (;;) {
        std::unique_ptr<Piece> piece;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
            if (stopping_)
                return;
            piece = std::move(free_.back());
            free_.pop_back();
        }
        // Filled whole, so the caller gets large pieces however the decoder hands them out.
        piece->size = 0;
        // The capacity passed to read stays above 0, so a count of 0 means the end. An 8 MiB
        // member gives eight full pieces, then an empty last one.
        while (piece->size < kPieceSize) {
            auto count = reader_.read(piece->bytes.get() + piece->size, kPieceSize - piece->size);
            if (!count) {
                piece->error = count.error();
                piece->last = true;
                break;
            }
            if (*count == 0) {
                piece->last = true;
                break;
            }
            piece->size += *count;
        }
        // Copied out because piece is null after the move.
        const bool last = piece->last;
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(piece));
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

}  // namespace kestova
