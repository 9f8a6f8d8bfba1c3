# Everything comes from Debian's packages (see scripts/packages.txt).
find_package(JUCE CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE is built without its bundled codecs: the audio-format readers use the system's.
pkg_check_modules(VARLOMO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg zlib libpng libjpeg)

if(VARLOMO_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(VARLOMO_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
