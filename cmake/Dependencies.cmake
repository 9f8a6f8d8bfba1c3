# Everything comes from Debian's packages (see scripts/packages.txt).
find_package(JUCE CONFIG REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE is built without its bundled libraries and uses the system's instead: zlib for
# juce_core's streams, libpng and libjpeg for juce_graphics' image formats.
pkg_check_modules(VARLOMO_IMAGE_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

# JACK's headers, for the Standalone's JACK device type. Only the headers: JUCE opens libjack at
# run time, so no binary links it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    pkg_check_modules(VARLOMO_JACK REQUIRED jack)
endif()

# The FLAC and Ogg Vorbis formats, which only the renderer reads (see tools/render).
if(VARLOMO_BUILD_TOOLS)
    pkg_check_modules(VARLOMO_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
endif()

if(VARLOMO_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(VARLOMO_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
