#include "deploy/zip/member_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/deploy/zip_builder.h"

namespace kestova {
namespace {

struct Read {
    std::string content;
    std::string error;
};

Read read_all(const std::string& archive_bytes, std::vector<char>& scratch) {
    auto archive = ZipArchive::open(archive_bytes);
    EXPECT_TRUE(archive.ok());
    auto reader = archive->open_member(0);
    EXPECT_TRUE(reader.ok());
    MemberPieces pieces(std::move(reader).value(), archive->member(0).size, scratch);
    Read read;
    for (;;) {
        auto piece = pieces.next();
        if (!piece) {
            read.error = piece.error().text();
            return read;
        }
        if (piece->empty())
            return read;
        read.content.append(piece->data(), piece->size());
    }
}

// Small members come through the caller's buffer, large ones from a helper decoding ahead; both
// give the content, and a CRC-32 mismatch at the end, however the pieces fall.
TEST(MemberPieces, GiveTheContentAndTheReadersFailure) {
    std::string large(9 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 2654435761u >> 13);
    std::vector<char> scratch(4096);
    for (const std::string& content : {std::string("a small member\n"), large}) {
        SCOPED_TRACE(content.size());
        const std::string good = testing::stored_zip({{"m.bin", content}});
        const Read read = read_all(good, scratch);
        EXPECT_EQ(read.error, "");
        EXPECT_TRUE(read.content == content);

        std::string bad = good;
        bad[good.find("PK\x01\x02") + 16] ^= 1;  // the CRC-32 in the central directory
        const Read failed = read_all(bad, scratch);
        EXPECT_EQ(failed.error, "crc-32 mismatch");
    }
}

// The caller may stop at any piece; the helper is stopped with it.
TEST(MemberPieces, MayBeLeftBeforeTheEnd) {
    const std::string archive = testing::stored_zip({{"m.bin", std::string(20 << 20, 'x')}});
    std::vector<char> scratch(4096);
    auto opened = ZipArchive::open(archive);
    ASSERT_TRUE(opened.ok());
    for (int pieces_read = 0; pieces_read < 3; ++pieces_read) {
        auto reader = opened->open_member(0);
        ASSERT_TRUE(reader.ok());
        MemberPieces pieces(std::move(reader).value(), opened->member(0).size, scratch);
        for (int i = 0; i < pieces_read; ++i)
            ASSERT_TRUE(pieces.next().ok());
    }
}

}  // namespace
}  // namespace kestova
