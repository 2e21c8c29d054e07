// Checks this build against the published test vectors.
//
// Usage: pelorin_check_vectors DIR [--big-endian]
// With --big-endian the check also fails unless it runs on a big-endian
// processor, so that a cross build run by mistake on its host shows.
#include <bit>
#include <cstdio>
#include <cstring>

#include "vector_check.h"

int main(int argc, char** argv) {
    const bool wantBigEndian = argc == 3 && std::strcmp(argv[2], "--big-endian") == 0;
    if (argc != 2 && !wantBigEndian) {
        std::fprintf(stderr, "usage: pelorin_check_vectors DIR [--big-endian]\n");
        return 2;
    }
    const bool bigEndian = std::endian::native == std::endian::big;
    std::printf("byte order of this processor: %s-endian\n", bigEndian ? "big" : "little");
    if (wantBigEndian && !bigEndian) {
        std::printf("FAILED: not a big-endian processor\n");
        return 1;
    }
    return pelorin::vectors::CheckVectors(argv[1], pelorin::vectors::LinkedProcessWideEncoder()) == 0 ? 0 : 1;
}
