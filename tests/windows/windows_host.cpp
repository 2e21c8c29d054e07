// A Windows host for pelorin.dll: loads the module the way a program on
// Windows does, finds the entry points by name and by ordinal, and checks
// that the module writes the frames the native build writes, on the loading
// thread and on threads whose x87 unit rounds to 64 and to 24 bits; then
// reads the version resource and unloads and reloads the module.
//
// Usage: windows_host PELORIN.DLL SIGNAL.RAW FRAMES-1 FRAMES-2 FRAMES-3 FRAMES-4
// where FRAMES-m is the native example host's output for SIGNAL.RAW in
// weighting mode m. Or: windows_host PELORIN.DLL --doors LIST, the doors'
// table's reference cells, a stream a line (tests/doors/windows_cells.py
// writes it): RAW FRAMES MODE KINDS END_FRAME, each RAW encoded with its
// mode, kinds (BLOCK:KIND,... or -) and end frame (1 or 0) must give the
// command's FRAMES.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "pelorin.h"

namespace {

int failures = 0;

void Check(bool passed, const std::string& what) {
    if (passed) return;
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
}

using Block = std::vector<std::int16_t>;
using Frames = std::vector<std::uint8_t>;

Block Constant(int level) { return Block(PELORIN_BLOCK_SAMPLES, static_cast<std::int16_t>(level)); }

Block Ramp(int start, int step) {
    Block block(PELORIN_BLOCK_SAMPLES);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) block[n] = static_cast<std::int16_t>(start + n * step);
    return block;
}

Block Alternating(int first, int second) {
    Block block(PELORIN_BLOCK_SAMPLES);
    for (int n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) block[n] = static_cast<std::int16_t>(n % 2 == 0 ? first : second);
    return block;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// "0C 00" followed by the same byte fourteen times.
std::string HeaderThen(const std::string& header, const std::string& codeByte) {
    std::string text = header;
    for (int i = 0; i < 14; ++i) text += " " + codeByte;
    return text;
}

// The entry points as the header declares them, and as a host in any
// language sees them: every argument in one 32-bit stack slot, of which the
// module reads only the low 16 bits where the header says int16_t.
using InitFunction = decltype(&PelorinInit);
using BlockFunction = decltype(&Pelorin);
using FinFunction = decltype(&PelorinFin);
using InitSlots = void(__cdecl*)(std::uint32_t mode);
using BlockSlots = void(__cdecl*)(const void* samples, void* frame, std::uint32_t kind);

// One code pointer as another type: GetProcAddress knows no signatures.
template <typename To, typename From>
To As(From address) {
    static_assert(sizeof(To) == sizeof(From), "code pointers of one size");
    To function;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

struct Module {
    HMODULE handle = nullptr;
    InitFunction init = nullptr;
    BlockFunction block = nullptr;
    FinFunction fin = nullptr;
};

// Loads the module and resolves each entry point by name and by ordinal;
// both must give the same address. Names that the module must not export
// must not resolve.
bool Load(const char* path, Module& module) {
    module = Module{};
    module.handle = LoadLibraryA(path);
    Check(module.handle != nullptr, std::string("LoadLibrary(") + path + ") fails with error " +
                                        std::to_string(GetLastError()));
    if (module.handle == nullptr) return false;

    struct Export {
        const char* name;
        WORD ordinal;
    };
    const Export exports[] = {{"PelorinInit", 1}, {"Pelorin", 2}, {"PelorinFin", 3}};
    FARPROC addresses[3] = {};
    for (int i = 0; i < 3; ++i) {
        FARPROC byName = GetProcAddress(module.handle, exports[i].name);
        FARPROC byOrdinal = GetProcAddress(module.handle, MAKEINTRESOURCEA(exports[i].ordinal));
        Check(byName != nullptr, std::string(exports[i].name) + " is not exported by name");
        Check(byOrdinal != nullptr, std::string(exports[i].name) + " is not exported as ordinal " +
                                        std::to_string(exports[i].ordinal));
        Check(byName == byOrdinal, std::string(exports[i].name) + " by name and by ordinal differ");
        addresses[i] = byName;
    }
    Check(addresses[0] != addresses[1] && addresses[1] != addresses[2] && addresses[0] != addresses[2],
          "two entry points share an address");
    for (const char* hidden : {"PelorinEncoderInit", "PelorinEncoderBlock", "PelorinVersion", "PelorinDecodeFrame",
                               "DllMain", "_PelorinInit"}) {
        Check(GetProcAddress(module.handle, hidden) == nullptr, std::string(hidden) + " is exported");
    }
    for (WORD ordinal : {0, 4}) {
        Check(GetProcAddress(module.handle, MAKEINTRESOURCEA(ordinal)) == nullptr,
              "ordinal " + std::to_string(ordinal) + " is exported");
    }
    module.init = As<InitFunction>(addresses[0]);
    module.block = As<BlockFunction>(addresses[1]);
    module.fin = As<FinFunction>(addresses[2]);
    return addresses[0] != nullptr && addresses[1] != nullptr && addresses[2] != nullptr;
}

// One call of Pelorin into a buffer that holds `fill` in every byte.
std::string EncodeInto(const Module& module, const Block& block, BlockKind kind, std::uint8_t fill) {
    alignas(2) std::uint16_t words[8];
    std::memset(words, fill, sizeof words);
    module.block(block.data(), words, kind);
    std::uint8_t bytes[16];
    std::memcpy(bytes, words, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

struct QuotedStream {
    const char* name;
    int mode;
    std::vector<Block> blocks;
    std::vector<BlockKind> kinds;  // one per block; empty: kind 0 throughout
    std::uint8_t fill;             // the byte the host's buffer holds before each call
    std::string lastFrame;
};

// Streams whose frames are known byte for byte.
std::vector<QuotedStream> QuotedStreams() {
    const std::string silence = HeaderThen("0C 00", "00");
    const std::string level1000Second = "2A 00 7E 36 53 34 54 43 44 34 45 43 35 44 44 53";
    std::vector<QuotedStream> streams = {
        {"silence", 1, {Constant(0)}, {}, 0, silence},
        {"level_1000", 1, {Constant(1000)}, {}, 0, HeaderThen("04 00", "44")},
        {"level_1000_mode_4", 4, {Constant(1000)}, {}, 0, HeaderThen("04 00", "44")},
        {"second_block_of_1000", 1, {Constant(1000), Constant(1000)}, {}, 0, level1000Second},
        {"alternating_20000", 1, {Alternating(20000, -20000)}, {}, 0, HeaderThen("00 00", "B5")},
        {"full_scale_positive", 1, {Constant(32767)}, {}, 0, HeaderThen("00 00", "77")},
        {"top_of_range", 1, {Constant(30719)}, {}, 0, HeaderThen("00 00", "77")},
        {"ramp_mode_1", 1, {Ramp(0, 1000)}, {}, 0, "24 00 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
        {"ramp_mode_4", 4, {Ramp(0, 1000)}, {}, 0, "00 00 00 10 11 21 22 32 33 43 44 54 55 65 66 76"},
        {"clipped_positive_feedback", 1, {Constant(10000), Constant(10000)}, {}, 0,
         "27 00 7E 57 54 55 45 46 55 55 45 46 55 55 55 64"},
        {"errors_across_predictor_change", 1, {Constant(-32768), Constant(-30719)}, {}, 0,
         "25 00 88 88 88 78 A4 CC BD CD BD CD BD CD BD CD"},
        {"quiet_after_level", 1, {Constant(1000), Constant(0)}, {}, 0, silence},
        {"flags_kind_1", 1, {Constant(0)}, {1}, 0, HeaderThen("0C 01", "00")},
        {"flags_kind_2", 1, {Constant(0)}, {2}, 0, HeaderThen("0C 06", "00")},
        {"flags_kind_3", 1, {Constant(0)}, {3}, 0, HeaderThen("0C 02", "00")},
        {"flags_kind_4", 1, {Constant(0)}, {4}, 0, HeaderThen("0C 03", "00")},
        // A kind outside 0 to 4 leaves the header alone and changes nothing else.
        {"kind_5_keeps_header", 1, {Constant(1000)}, {5}, 0xAA, HeaderThen("AA AA", "44")},
        {"kind_minus_1_keeps_header", 1, {Constant(1000)}, {-1}, 0xAA, HeaderThen("AA AA", "44")},
        {"kind_256_keeps_header", 1, {Constant(1000)}, {256}, 0xAA, HeaderThen("AA AA", "44")},
        {"kind_5_then_kind_0", 1, {Constant(1000), Constant(1000)}, {5, 0}, 0xAA, level1000Second},
    };
    for (int mode = 1; mode <= 4; ++mode) {
        streams.push_back({"full_scale_negative", mode, {Constant(-32768)}, {}, 0, HeaderThen("01 00", "88")});
    }
    return streams;
}

void CheckQuotedFrames(const Module& module, const char* where) {
    for (const QuotedStream& stream : QuotedStreams()) {
        module.init(static_cast<WeightingMode>(stream.mode));
        std::string frame;
        for (std::size_t i = 0; i < stream.blocks.size(); ++i) {
            const BlockKind kind = stream.kinds.empty() ? BlockKind{PELORIN_KIND_FLAGS_00} : stream.kinds[i];
            frame = EncodeInto(module, stream.blocks[i], kind, stream.fill);
        }
        Check(frame == stream.lastFrame, std::string(where) + ": " + stream.name + " mode " +
                                             std::to_string(stream.mode) + " gives " + frame + ", not " +
                                             stream.lastFrame);
    }
    alignas(2) std::uint16_t words[8];
    std::memset(words, 0x55, sizeof words);
    module.fin(words);
    std::uint8_t bytes[16];
    std::memcpy(bytes, words, sizeof bytes);
    Check(Hex(bytes, 16) == HeaderThen("00 07", "77"), std::string(where) + ": end frame " + Hex(bytes, 16));
}

// Each argument is one 32-bit slot, and only its low 16 bits count: high
// bits in the slot must neither change the mode nor the kind.
void CheckArgumentSlots(const Module& module) {
    const auto init = As<InitSlots>(module.init);
    const auto block = As<BlockSlots>(module.block);
    struct Case {
        std::uint32_t modeSlot;
        std::uint32_t kindSlot;
        std::string frame;  // of Ramp(0, 1000), encoded into a buffer of AA
    };
    const Case cases[] = {
        {0x00050001u, 0x00000000u, "24 00 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
        {0xFFFF0004u, 0xABCD0000u, "00 00 00 10 11 21 22 32 33 43 44 54 55 65 66 76"},
        {0x00010001u, 0x00010002u, "24 06 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
        {0x80000001u, 0x0000FFFFu, "AA AA 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
        {0x00000001u, 0xFFFF0004u, "24 03 40 01 02 02 12 21 11 22 21 12 13 32 31 32"},
    };
    const Block ramp = Ramp(0, 1000);
    for (const Case& c : cases) {
        init(c.modeSlot);
        alignas(2) std::uint16_t words[8];
        std::memset(words, 0xAA, sizeof words);
        block(ramp.data(), words, c.kindSlot);
        std::uint8_t bytes[16];
        std::memcpy(bytes, words, sizeof bytes);
        char slots[64];
        std::snprintf(slots, sizeof slots, "mode slot %08lX, kind slot %08lX", static_cast<unsigned long>(c.modeSlot),
                      static_cast<unsigned long>(c.kindSlot));
        Check(Hex(bytes, 16) == c.frame, std::string(slots) + " gives " + Hex(bytes, 16) + ", not " + c.frame);
    }
}

bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::uint8_t buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool good = !std::ferror(file);
    std::fclose(file);
    return good;
}

struct Streams {
    std::vector<std::int16_t> signal;
    Frames expected[4];  // the native build's frames, modes 1 to 4
};

// What the native example host does: the last block padded with zeros,
// kind 0 throughout unless kinds names a block's, the end frame last unless
// endFrame says not.
Frames EncodeSignal(const Module& module, const std::vector<std::int16_t>& signal, WeightingMode mode,
                    const std::vector<BlockKind>& kinds = {}, bool endFrame = true) {
    Frames frames;
    module.init(mode);
    alignas(2) std::uint16_t words[8];
    for (std::size_t start = 0; start < signal.size(); start += PELORIN_BLOCK_SAMPLES) {
        Block block(PELORIN_BLOCK_SAMPLES, 0);
        for (std::size_t n = 0; n < PELORIN_BLOCK_SAMPLES && start + n < signal.size(); ++n) {
            block[n] = signal[start + n];
        }
        const std::size_t index = start / PELORIN_BLOCK_SAMPLES;
        module.block(block.data(), words, index < kinds.size() ? kinds[index] : BlockKind{PELORIN_KIND_FLAGS_00});
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
        frames.insert(frames.end(), bytes, bytes + 16);
    }
    if (!endFrame) return frames;
    module.fin(words);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    frames.insert(frames.end(), bytes, bytes + 16);
    return frames;
}

std::vector<std::int16_t> SamplesOf(const std::vector<std::uint8_t>& raw) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw[i] | raw[i + 1] << 8)));
    }
    return samples;
}

bool SameFrames(const Frames& frames, const Frames& expected, const std::string& what) {
    if (frames.size() != expected.size()) {
        Check(false, what + " gives " + std::to_string(frames.size()) + " bytes of frames, the native build " +
                         std::to_string(expected.size()));
        return false;
    }
    for (std::size_t offset = 0; offset < frames.size(); offset += 16) {
        if (std::memcmp(&frames[offset], &expected[offset], 16) != 0) {
            Check(false, what + ", frame " + std::to_string(offset / 16) + ": " + Hex(&frames[offset], 16) +
                             ", native " + Hex(&expected[offset], 16));
            return false;
        }
    }
    return true;
}

// The doors' table's cells, listed as the usage above says.
int CheckDoors(const char* modulePath, const char* listPath) {
    std::vector<std::uint8_t> list;
    Check(ReadWholeFile(listPath, list) && !list.empty(), std::string("cannot read the list ") + listPath);
    Module module;
    if (failures > 0 || !Load(modulePath, module)) return 1;
    std::string text(list.begin(), list.end());
    int cells = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        char raw[512], frames[512], kindText[512];
        int mode = 0, endFrame = 1;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (std::sscanf(line.c_str(), "%511s %511s %d %511s %d", raw, frames, &mode, kindText, &endFrame) != 5) {
            Check(false, "a line of the list is not RAW FRAMES MODE KINDS END_FRAME: " + line);
            continue;
        }
        std::vector<std::uint8_t> rawBytes;
        Frames expected;
        Check(ReadWholeFile(raw, rawBytes), std::string("cannot read ") + raw);
        Check(ReadWholeFile(frames, expected), std::string("cannot read ") + frames);
        const std::vector<std::int16_t> samples = SamplesOf(rawBytes);
        std::vector<BlockKind> kinds((samples.size() + PELORIN_BLOCK_SAMPLES - 1) / PELORIN_BLOCK_SAMPLES,
                                     PELORIN_KIND_FLAGS_00);
        for (const char* mark = kindText; std::strcmp(kindText, "-") != 0 && *mark != 0;) {
            unsigned long block = 0;
            int kind = 0, used = 0;
            if (std::sscanf(mark, "%lu:%d%n", &block, &kind, &used) != 2 || block >= kinds.size()) {
                Check(false, std::string("bad kinds ") + kindText);
                break;
            }
            kinds[block] = static_cast<BlockKind>(kind);
            mark += used;
            if (*mark == ',') ++mark;
        }
        SameFrames(EncodeSignal(module, samples, static_cast<WeightingMode>(mode), kinds, endFrame != 0), expected,
                   std::string(raw) + " in mode " + std::to_string(mode));
        ++cells;
    }
    FreeLibrary(module.handle);
    Check(cells > 0, std::string("the list names no cell: ") + listPath);
    std::printf("%d doors cells checked, %s\n", cells, failures == 0 ? "all the command's frames" : "some differ");
    return failures == 0 ? 0 : 1;
}

void CheckStreams(const Module& module, const Streams& streams, const char* where) {
    for (int mode = 1; mode <= 4; ++mode) {
        const Frames& expected = streams.expected[mode - 1];
        const Frames frames = EncodeSignal(module, streams.signal, static_cast<WeightingMode>(mode));
        SameFrames(frames, expected, std::string(where) + ": signal in mode " + std::to_string(mode));
    }
}

// The significand width, 24, 53 or 64 bits, to which this thread's x87 unit
// rounds its results: its precision control, seen at work.
int X87PrecisionBits() {
#if defined(LDBL_MANT_DIG) && LDBL_MANT_DIG == 64
    volatile long double one = 1.0L;
    volatile long double sum = one + 0x1p-63L;
    if (sum != one) return 64;
    sum = one + 0x1p-52L;
    return sum != one ? 53 : 24;
#else
    // long double is double here, so the setting can only be read back.
    unsigned control = 0;
    _controlfp_s(&control, 0, 0);
    return (control & _MCW_PC) == _PC_64 ? 64 : (control & _MCW_PC) == _PC_53 ? 53 : 24;
#endif
}

struct ThreadWork {
    const Module* module;
    const Streams* streams;
    unsigned precisionControl;  // _PC_64 or _PC_24
    std::string name;
    int precisionBits = 0;
    unsigned controlBefore = 0;
    unsigned controlAfter = 0;
};

DWORD WINAPI EncodeAtPrecision(LPVOID argument) {
    auto& work = *static_cast<ThreadWork*>(argument);
    unsigned control = 0;
    _controlfp_s(&control, work.precisionControl, _MCW_PC);
    work.precisionBits = X87PrecisionBits();
    _controlfp_s(&work.controlBefore, 0, 0);
    CheckQuotedFrames(*work.module, work.name.c_str());
    CheckStreams(*work.module, *work.streams, work.name.c_str());
    _controlfp_s(&work.controlAfter, 0, 0);
    return 0;
}

// The module runs under the precision setting of whichever thread calls it.
// Its doubles live in SSE2 registers, so neither extended precision (which
// some runtimes leave on their threads) nor single precision (which some
// graphics libraries set) may change a frame.
void CheckOnThreadAtPrecision(const Module& module, const Streams& streams, unsigned precisionControl, int bits) {
    ThreadWork work{&module, &streams, precisionControl, "thread at x87 precision " + std::to_string(bits)};
    HANDLE thread = CreateThread(nullptr, 0, EncodeAtPrecision, &work, 0, nullptr);
    Check(thread != nullptr, "CreateThread fails");
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::printf("%s: the x87 unit rounds to %d bits\n", work.name.c_str(), work.precisionBits);
    Check(work.precisionBits == bits, work.name + ": the x87 unit rounds to " + std::to_string(work.precisionBits) +
                                          " bits");
    Check((work.controlBefore & _MCW_PC) == precisionControl, work.name + ": precision control not set");
    Check(work.controlAfter == work.controlBefore, work.name + ": encoding changed the floating-point control word");
}

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text != 0; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

// Reads the version block through the version API, prints it and checks it.
void CheckVersionResource(HMODULE handle) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(handle, path, MAX_PATH);
    Check(length > 0 && length < MAX_PATH, "GetModuleFileName fails");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    Check(size > 0, "the module has no version resource");
    if (size == 0) return;
    std::vector<std::uint8_t> block(size);
    Check(GetFileVersionInfoW(path, 0, size, block.data()) != FALSE, "GetFileVersionInfo fails");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        Check(false, "the version resource has no fixed file information");
        return;
    }
    std::printf("version block of %s:\n", Narrow(path).c_str());
    const auto printVersion = [](const char* name, DWORD high, DWORD low) {
        std::printf("  %-16s %u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                    unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
    };
    printVersion("FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    std::printf("  FileFlagsMask 0x%lX, FileFlags 0x%lX, FileOS 0x%lX, FileType 0x%lX, FileSubtype 0x%lX\n",
                fixed->dwFileFlagsMask, fixed->dwFileFlags, fixed->dwFileOS, fixed->dwFileType, fixed->dwFileSubtype);
    Check(fixed->dwSignature == VS_FFI_SIGNATURE, "fixed file information without its signature");
    // The module's block is 1.0.1.0 for every release: hosts compare it,
    // so it does not follow the library's own version in pelorin.h.
    const DWORD versionMS = DWORD{1} << 16 | DWORD{0};
    const DWORD versionLS = DWORD{1} << 16 | DWORD{0};
    Check(fixed->dwFileVersionMS == versionMS && fixed->dwFileVersionLS == versionLS, "file version is not 1.0.1.0");
    Check(fixed->dwProductVersionMS == versionMS && fixed->dwProductVersionLS == versionLS,
          "product version is not 1.0.1.0");
    Check(fixed->dwFileFlags == 0, "file flags are not 0");
    Check(fixed->dwFileOS == VOS__WINDOWS32, "the operating system is not 32-bit Windows");
    Check(fixed->dwFileType == VFT_DLL, "the file type is not a dynamic-link library");

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationsSize = 0;
    const bool hasTranslations = VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                                reinterpret_cast<void**>(&translations), &translationsSize) != FALSE;
    Check(hasTranslations && translationsSize == sizeof(Translation), "not exactly one translation entry");
    if (hasTranslations && translationsSize >= sizeof(Translation)) {
        std::printf("  %-16s 0x%04X, 0x%04X\n", "Translation", translations[0].language, translations[0].codePage);
        Check(translations[0].language == 0x0409 && translations[0].codePage == 0x04B0,
              "the translation entry is not 0x0409, 0x04B0");
    }

    struct Expected {
        const wchar_t* name;
        const wchar_t* value;
    };
    const std::wstring versionText = L"1, 0, 1, 0";
    const Expected strings[] = {
        {L"CompanyName", L"The pelorin developers"},
        {L"FileDescription", L"pelorin.dll"},
        {L"FileVersion", versionText.c_str()},
        {L"InternalName", L"pelorin.dll"},
        {L"LegalCopyright", L"Copyright (C) The pelorin developers"},
        {L"OriginalFilename", L"pelorin.dll"},
        {L"ProductName", L"pelorin.dll"},
        {L"ProductVersion", versionText.c_str()},
    };
    for (const Expected& expected : strings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + expected.name;
        wchar_t* value = nullptr;
        UINT valueLength = 0;
        const bool found =
            VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &valueLength) != FALSE &&
            value != nullptr;
        std::printf("  %-16s %s\n", Narrow(expected.name).c_str(), found ? Narrow(value).c_str() : "(missing)");
        Check(found && std::wcscmp(value, expected.value) == 0,
              Narrow(expected.name) + " is not \"" + Narrow(expected.value) + "\"");
    }
}

// Blocks whose frames depend on the weights and on both histories: run on
// a dirty stream, they give other frames than on a fresh one.
const std::vector<Block> kStateProbe = {Ramp(0, 1000), Constant(10000), Constant(10000), Ramp(3000, -211)};

std::string EncodeProbe(const Module& module) {
    std::string frames;
    for (const Block& block : kStateProbe) frames += EncodeInto(module, block, PELORIN_KIND_FLAGS_00, 0) + " | ";
    return frames;
}

// Right after a load, before any PelorinInit, the stream runs as after
// PelorinInit(1).
void CheckLoadTimeState(const Module& module, const char* where) {
    const std::string beforeInit = EncodeProbe(module);
    module.init(PELORIN_WEIGHTING_EQUAL);
    const std::string afterInit = EncodeProbe(module);
    Check(beforeInit == afterInit, std::string(where) + ": blocks before PelorinInit give " + beforeInit +
                                       "; after PelorinInit(1) " + afterInit);
}

// Leaves the stream with the weights of mode 4 and full histories, so that
// a module that kept its data across an unload would show it.
void DirtyTheStream(const Module& module) {
    module.init(PELORIN_WEIGHTING_EQUAL);
    const std::string fresh = EncodeProbe(module);
    module.init(PELORIN_WEIGHTING_PENALISE_1_4);
    const std::string dirty = EncodeProbe(module);
    Check(fresh != dirty, "the state probe does not tell mode 4 with histories from a fresh stream");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[2], "--doors") == 0) return CheckDoors(argv[1], argv[3]);
    if (argc != 7) {
        std::printf("usage: windows_host PELORIN.DLL SIGNAL.RAW FRAMES-1 FRAMES-2 FRAMES-3 FRAMES-4\n"
                    "       windows_host PELORIN.DLL --doors LIST\n");
        return 2;
    }
    const char* modulePath = argv[1];

    Streams streams;
    std::vector<std::uint8_t> raw;
    Check(ReadWholeFile(argv[2], raw) && !raw.empty(), std::string("cannot read the signal ") + argv[2]);
    streams.signal = SamplesOf(raw);
    for (int mode = 1; mode <= 4; ++mode) {
        Check(ReadWholeFile(argv[2 + mode], streams.expected[mode - 1]) && !streams.expected[mode - 1].empty(),
              std::string("cannot read the native frames ") + argv[2 + mode]);
    }
    if (failures > 0) return 1;

    // Loading the module leaves the loading thread rounding to 53 bits,
    // whatever it was before; the threads below set a precision of their own.
    unsigned control = 0;
    _controlfp_s(&control, _PC_64, _MCW_PC);
    Module module;
    if (!Load(modulePath, module)) return 1;
    Check(X87PrecisionBits() == 53, "after the load, the loading thread's x87 unit does not round to 53 bits");
    CheckLoadTimeState(module, "first load");
    CheckQuotedFrames(module, "loading thread");
    CheckArgumentSlots(module);
    CheckStreams(module, streams, "loading thread");
    CheckOnThreadAtPrecision(module, streams, _PC_64, 64);
    CheckOnThreadAtPrecision(module, streams, _PC_24, 24);
    CheckVersionResource(module.handle);

    DirtyTheStream(module);
    Check(FreeLibrary(module.handle) != FALSE, "FreeLibrary fails");
    Check(GetModuleHandleA("pelorin.dll") == nullptr, "pelorin.dll is still loaded after FreeLibrary");
    if (Load(modulePath, module)) {
        CheckLoadTimeState(module, "second load");
        CheckQuotedFrames(module, "second load");
        FreeLibrary(module.handle);
    }

    std::printf("windows host: %s (%zu samples, %zu frames per mode)\n",
                failures == 0 ? "all checks passed" : "checks failed", streams.signal.size(),
                streams.expected[0].size() / 16);
    return failures == 0 ? 0 : 1;
}
