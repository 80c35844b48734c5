// Damaged copies of a valid file for the tests that feed them to a reader: the
// file cut short, noise in its place or over part of it, bytes patched. A
// test's case type needs only to be made from a name and the bytes
// (`Case{name, bytes}`); anything else it holds keeps its default.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace siatkomir::testing {

// The file cut at the `fixed` offsets (those inside it), at its last two
// bytes, and at `count` offsets spread over all of it.
template <typename Case>
std::vector<Case> Truncations(const std::string& whole, int count, std::initializer_list<std::size_t> fixed) {
    std::set<std::size_t> offsets(fixed);
    offsets.insert({whole.size() - 1, whole.size() - 2});
    for (int i = 1; i < count; ++i)
        offsets.insert(whole.size() * static_cast<std::size_t>(i) / count);
    std::vector<Case> cases;
    for (const std::size_t at : offsets)
        if (at < whole.size()) cases.push_back(Case{"cut at " + std::to_string(at), whole.substr(0, at)});
    return cases;
}

inline std::string RandomBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Noise alone, noise behind the format's own first bytes, and `overwrites`
// copies of the valid file, each with a run of its bytes overwritten by noise.
// The same seed gives the same files.
template <typename Case>
std::vector<Case> RandomDamage(const std::string& whole, std::size_t magicLength, unsigned seed, int overwrites) {
    std::mt19937 random(seed);
    std::vector<Case> cases;
    for (const std::size_t size : {16u, 700u, 5000u})
        cases.push_back(Case{"noise " + std::to_string(size), RandomBytes(random, size)});
    cases.push_back(Case{"magic then noise", whole.substr(0, magicLength) + RandomBytes(random, 900)});
    for (int i = 0; i < overwrites; ++i) {
        std::string damaged = whole;
        const std::size_t at = magicLength + random() % (whole.size() - magicLength);
        const std::size_t length = std::min<std::size_t>(1 + random() % 24, whole.size() - at);
        damaged.replace(at, length, RandomBytes(random, length));
        cases.push_back(Case{"noise over " + std::to_string(length) + " bytes at " + std::to_string(at), damaged});
    }
    return cases;
}

inline std::string Patched(std::string bytes, std::size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

template <typename Case>
void Append(std::vector<Case>& to, const std::vector<Case>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace siatkomir::testing
