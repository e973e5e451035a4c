# Build options shared by every folder: sanitizer and fuzzing builds, warnings, hardening.

option(VEYRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VEYRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer targets (tests/fuzz, scripts/fuzz.sh): everything instrumented for coverage, ASan and UBSan,
# undefined behaviour and failed Qt assertions abort. Clang only.
option(VEYRA_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)
if(VEYRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEYRA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -gline-tables-only)
  add_compile_definitions(QT_FORCE_ASSERTS)
  add_link_options(-fsanitize=address,undefined)
  # Source-based coverage of the targets over their corpora (scripts/fuzz.sh --coverage).
  option(VEYRA_FUZZ_COVERAGE "Instrument the fuzzing build for llvm-cov" OFF)
  if(VEYRA_FUZZ_COVERAGE)
    add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
    add_link_options(-fprofile-instr-generate)
    # Every process writes its profile when it ends, helper processes too.
    add_compile_definitions(VEYRA_COVERAGE_BUILD)
  endif()
endif()

# Warnings per compiler; the sources hold UTF-8 texts, which MSVC reads as such only with /utf-8.
if(MSVC)
  add_compile_options(/W4 /utf-8)
  # No min/max macros from windows.h.
  add_compile_definitions(NOMINMAX)
else()
  add_compile_options(-Wall -Wextra)
  # Optimised builds (the Debian package; the gate packages its RelWithDebInfo build) are hardened as
  # Debian asks of its binaries.
  set(optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>>")
  add_compile_options($<${optimised}:-D_FORTIFY_SOURCE=2> $<${optimised}:-fstack-protector-strong>)
  add_link_options($<${optimised}:LINKER:-z,relro,-z,now>)
endif()
