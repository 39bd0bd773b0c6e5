/*
 * Makes repeatable test text of an exact size: a seeded generator first builds a vocabulary, then
 * strings words, numbers and raw byte runs together.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestova::bench {

// Text-like data with numbers and some short binary stretches, compressing about 3:1.
inline std::string text_like_data(std::size_t size, std::uint64_t seed = 2024) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const int length = 2 + static_cast<int>(rng() % 9);
        for (int j = 0; j < length; ++j) {
            word.push_back(static_cast<char>('a' + rng() % 26));
        }
        words.push_back(word);
    }
    std::string data;
    data.reserve(size + 64);
    while (data.size() < size) {
        const std::uint64_t r = rng();
        if (r % 97 == 0) {
            for (int i = 0; i < 40; ++i) {
                data.push_back(static_cast<char>(rng()));
            }
        } else if (r % 13 == 0) {
            data += std::to_string(rng() % 100000);
            data.push_back(r % 2 ? '\n' : ' ');
        } else {
            // Skewed towards the first words, as in natural text.
            const std::size_t pick = (rng() % 4000) * (rng() % 4000) / 4000;
            // The product of two draws favours low indexes: 1000 and 2000 pick word 500. The
            // highest, 3999 * 3999 / 4000 = 3998, stays inside the list.
            data += words[pick];
            data.push_back(' ');
        }
    }
    // The last piece may overshoot, so the text is cut to size.
    data.resize(size);
    return data;
}

}  // namespace kestova::bench
