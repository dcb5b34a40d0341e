// Texts placed in shared blocks: each keeps its bytes for as long as any copy of it lives,
// whatever thread made it and however many blocks its neighbours filled.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/SharedText.h"

TEST(SharedText, PackedTextsOutliveTheirThreadAndTheirNeighbours)
{
    std::vector<SharedText> kept;
    std::thread maker([&] {
        std::vector<SharedText> made;
        // About three blocks' worth, and a text too long to share a block.
        for (int i = 0; i < 60000; ++i) made.push_back(SharedText::Packed("text number " + std::to_string(i)));
        made.push_back(SharedText::Packed(std::string(10000, 'x')));
        for (std::size_t i = 0; i < 60000; i += 1000) kept.push_back(made[i]);
        kept.push_back(made.back());
    });
    maker.join();  // the maker's texts but the kept copies are gone, and so is its thread
    ASSERT_EQ(kept.size(), 61u);
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) EXPECT_EQ(kept[k], "text number " + std::to_string(k * 1000));
    EXPECT_EQ(kept.back(), std::string(10000, 'x'));
    EXPECT_EQ(kept.back().data()[10000], '\0');
    SharedText moved = std::move(kept[3]);
    kept.clear();
    EXPECT_EQ(moved, "text number 3000");
    EXPECT_TRUE(SharedText::Packed("").empty());
}

TEST(SharedText, BorrowedTextsPointAtTheirBytesAndOwnedOnesCopyThem)
{
    std::string bytes = "abc";
    SharedText borrowed = SharedText::Borrowed(bytes);
    SharedText copy = borrowed;
    SharedText owned(bytes);
    bytes[0] = 'x';
    EXPECT_EQ(copy, "xbc");
    EXPECT_EQ(copy.data(), bytes.data());
    EXPECT_FALSE(copy.Owns());
    EXPECT_EQ(owned, "abc");
    EXPECT_TRUE(owned.Owns());
    copy = owned;
    borrowed = std::move(owned);
    EXPECT_EQ(copy, "abc");
    EXPECT_EQ(borrowed, "abc");
    EXPECT_TRUE(SharedText::Borrowed("").empty());
}
