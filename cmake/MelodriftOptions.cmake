# The one INTERFACE target that carries the language level, the warnings and the optional
# -Werror and sanitizer flags. Every Melodrift target links it PRIVATE; nothing is set
# directory-wide.

add_library(melodrift_options INTERFACE)
target_compile_features(melodrift_options INTERFACE cxx_std_20)
target_compile_options(melodrift_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)

if(MELODRIFT_WERROR)
    target_compile_options(melodrift_options INTERFACE -Werror)
endif()

if(MELODRIFT_SANITIZE)
    # UB is fatal so that a test run fails on it instead of printing and going on.
    target_compile_options(melodrift_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(melodrift_options INTERFACE -fsanitize=address,undefined)
endif()

if(MELODRIFT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "MELODRIFT_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage feedback for libFuzzer comes from instrumenting the code under test, so the
    # libraries get fuzzer-no-link; only the fuzz executables link the fuzzer's main. ASan and
    # UBSan run together, and UB aborts so that libFuzzer keeps the input as a finding.
    target_compile_options(melodrift_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(melodrift_options INTERFACE -fsanitize=address,undefined)
endif()
