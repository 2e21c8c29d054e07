// What the processor may or must have, in one vocabulary for the whole
// library, after Opus's MAY_HAVE_ and PRESUME_ (celt/x86/x86cpu.h):
//
//   PELORIN_PRESUME_SSE2   every processor this build runs on has SSE2: the
//                          baseline of x86-64, and of 32-bit x86 builds with
//                          SSE2 arithmetic (-msse2 -mfpmath=sse, /arch:SSE2).
//                          SSE2 code runs with no check.
//   PELORIN_MAY_HAVE_AVX2  the build has files compiled for AVX2 (set by
//                          src/CMakeLists.txt where the compiler can make
//                          them); they run only where ProcessorHasAvx2().
//   PELORIN_PRESUME_SIMD128 a WebAssembly build with 128-bit SIMD (-msimd128):
//                          every engine that loads the module runs it, so
//                          its code runs with no check. Relaxed SIMD, whose
//                          results may differ between engines, is not used.
//
// Code for one instruction set lives in a file of its own (kernel_sse2.cpp,
// kernel_simd128.cpp, measure_kernel_sse2.cpp), behind a table of functions
// chosen at run time.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PELORIN_PRESUME_SSE2 1
#else
#define PELORIN_PRESUME_SSE2 0
#endif

#if defined(__wasm_simd128__)
#define PELORIN_PRESUME_SIMD128 1
#else
#define PELORIN_PRESUME_SIMD128 0
#endif

#ifndef PELORIN_MAY_HAVE_AVX2
#define PELORIN_MAY_HAVE_AVX2 0
#endif

namespace pelorin {

#if PELORIN_MAY_HAVE_AVX2
// Also checks that the system saves the 256-bit registers.
inline bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
inline bool ProcessorHasAvx2() { return false; }
#endif

}  // namespace pelorin
