# Sanitizer and fuzzing builds, each in a build tree of its own:
#   cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARLOMO_SANITIZE=address,undefined
#   cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARLOMO_SANITIZE=thread
#   cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
#         -DCMAKE_CXX_COMPILER=clang++ -DVARLOMO_FUZZ=ON      (libFuzzer, with ASan and UBSan)
set(VARLOMO_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(VARLOMO_FUZZ "Build the libFuzzer targets (needs clang); implies address,undefined" OFF)
set(VARLOMO_FUZZ_SECONDS 60 CACHE STRING "How long CTest runs each fuzzer")

if(VARLOMO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VARLOMO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(NOT VARLOMO_SANITIZE)
        set(VARLOMO_SANITIZE "address,undefined")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(VARLOMO_SANITIZE)
    add_compile_options(-fsanitize=${VARLOMO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${VARLOMO_SANITIZE})
endif()
