# Compile settings shared by every target of the project.
#
# pelorin_warnings(target): our own code builds warning-free; with
# PELORIN_WARNINGS_AS_ERRORS (the test script's builds) a warning fails the
# build. It is off by default, so that a newer compiler's new warnings do not
# break the build of a project that uses pelorin.
# pelorin_strict_warnings(target): and the library also without conversions
# or shadowing that could hide a changed value.
# pelorin_exact_float(target): arithmetic that frames depend on. These options
# come after CMAKE_CXX_FLAGS on the command line, so a user's -ffast-math,
# -Ofast or -march=native (with its fused multiply-add) cannot change a frame.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)

if(PELORIN_SANITIZE)
  add_compile_options(-fsanitize=${PELORIN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PELORIN_SANITIZE})
endif()

function(pelorin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${PELORIN_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${PELORIN_WARNINGS_AS_ERRORS}>:-Werror>)
    # gcc 12 at -O3 reports overlapping copies inside std::string's own
    # operator+ ("accessing 9223372036854775810 or more bytes") where none
    # can happen; the warning is its own false positive there, not ours.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

function(pelorin_strict_warnings target)
  pelorin_warnings(${target})
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion)
  endif()
endfunction()

function(pelorin_exact_float target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE /arch:SSE2)
    endif()
  else()
    # -fno-math-errno: an optimised build makes a square root the
    # processor's own instruction, as exact as + - * /, with no call into
    # libm (which setting errno for a negative argument would need, and
    # which a C program linking the static library does not link); an
    # unoptimised one still calls it, hence quality/square_root.h.
    target_compile_options(${target} PRIVATE -fno-fast-math -ffp-contract=off -fno-math-errno)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
       (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
      # 32-bit x86: keep doubles in SSE2 registers, never in the x87 unit,
      # whose precision setting belongs to whichever thread calls us.
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
