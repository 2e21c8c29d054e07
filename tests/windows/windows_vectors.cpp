// The published test vectors on 32-bit Windows: the process-wide encoder is
// pelorin.dll's, loaded the way a Windows program loads it and found through
// its three exports; the caller-owned encoder and the decoder, which the
// module does not export, come from the static library built for the same
// target.
//
// Usage: windows_vectors PELORIN.DLL VECTORS-DIR
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "vector_check.h"

namespace {

// One code pointer as another type: GetProcAddress knows no signatures.
template <typename To>
To As(FARPROC address) {
    static_assert(sizeof(To) == sizeof(FARPROC), "code pointers of one size");
    To function;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: windows_vectors PELORIN.DLL VECTORS-DIR\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::printf("FAILED: LoadLibrary(%s) fails with error %lu\n", argv[1], GetLastError());
        return 1;
    }
    const FARPROC init = GetProcAddress(module, "PelorinInit");
    const FARPROC block = GetProcAddress(module, "Pelorin");
    const FARPROC fin = GetProcAddress(module, "PelorinFin");
    if (init == nullptr || block == nullptr || fin == nullptr) {
        std::printf("FAILED: %s lacks one of PelorinInit, Pelorin and PelorinFin\n", argv[1]);
        return 1;
    }
    using pelorin::vectors::ProcessWideEncoder;
    const ProcessWideEncoder encoder{As<decltype(ProcessWideEncoder::init)>(init),
                                     As<decltype(ProcessWideEncoder::block)>(block),
                                     As<decltype(ProcessWideEncoder::fin)>(fin)};
    // Not the library linked into this program: the module's own code.
    if (encoder.block == &Pelorin) {
        std::printf("FAILED: the module's Pelorin is the linked one\n");
        return 1;
    }
    const int failed = pelorin::vectors::CheckVectors(argv[2], encoder);
    FreeLibrary(module);
    return failed == 0 ? 0 : 1;
}
