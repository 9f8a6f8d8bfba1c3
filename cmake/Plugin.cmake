# The plug-in. Its shared-code library (target Varlomo) holds processor/ and ui/ together with the
# JUCE modules and links the models (VarlomoNetworks, models/CMakeLists.txt); the format wrappers
# link it, and so does every other program through the VarlomoCore interface target below, so
# nothing is compiled twice.

set(VARLOMO_COMPANY_WEBSITE "https://www.kestrovane.com")
set(VARLOMO_LV2_URI "${VARLOMO_COMPANY_WEBSITE}/plugins/varlomo")

set(VARLOMO_FORMATS VST3 LV2 Standalone)
if(APPLE)
    list(APPEND VARLOMO_FORMATS AU)
endif()

juce_add_plugin(Varlomo
    PRODUCT_NAME "Varlomo"
    COMPANY_NAME "Kestrovane"
    COMPANY_WEBSITE "${VARLOMO_COMPANY_WEBSITE}"
    COMPANY_EMAIL "mailto:support@kestrovane.com"
    BUNDLE_ID "com.kestrovane.varlomo"
    DESCRIPTION "Analogue tape machine character"
    PLUGIN_MANUFACTURER_CODE Kstv
    PLUGIN_CODE Vrlm
    FORMATS ${VARLOMO_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Distortion
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX VarlomoAU          # exports VarlomoAUFactory next to JuceAUFactory
    LV2URI "${VARLOMO_LV2_URI}")

file(GLOB_RECURSE VARLOMO_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/processor/*.cpp"
    "${PROJECT_SOURCE_DIR}/ui/*.cpp")
target_sources(Varlomo PRIVATE ${VARLOMO_SOURCES})
target_include_directories(Varlomo PRIVATE "${PROJECT_SOURCE_DIR}")

target_compile_definitions(Varlomo
    PUBLIC
        # Debian's JUCE leaves the plug-in's own code without the LV2 URI unless it is defined here.
        JucePlugin_LV2URI="${VARLOMO_LV2_URI}"
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # The plug-in reads no audio files: without these formats it links no codec library.
        # The renderer compiles them for itself (tools/render/FlacAndOggFormats.cpp).
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0)

# On Linux the Standalone offers JACK (and PipeWire's JACK interface) next to ALSA. JUCE opens
# libjack when it first looks for JACK devices and connects to a running server only: without
# libjack or a server the JACK type lists no device and ALSA is used as before. The plug-in
# formats never create an audio device, so for them the code stays unused.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_definitions(Varlomo PUBLIC JUCE_JACK=1)
    target_include_directories(Varlomo SYSTEM PRIVATE ${VARLOMO_JACK_INCLUDE_DIRS})
endif()

target_link_libraries(Varlomo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        Eigen3::Eigen
        nlohmann_json::nlohmann_json
        PkgConfig::VARLOMO_IMAGE_LIBS
    PUBLIC
        VarlomoCatalogue
        VarlomoNetworks
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The usage interface of the shared code for the renderer, tests, benchmarks and tools: the same
# headers and definitions as the plug-in wrappers see, linked against the one compiled library.
add_library(VarlomoCore INTERFACE)
target_include_directories(VarlomoCore INTERFACE $<TARGET_PROPERTY:Varlomo,INCLUDE_DIRECTORIES>)
target_link_libraries(VarlomoCore INTERFACE Varlomo Eigen3::Eigen nlohmann_json::nlohmann_json)

# The plug-in binaries export their entry points and nothing else. The code is compiled with hidden
# visibility already, but the standard library's templates are declared visible, and their
# instances would be exported (and could bind to another plug-in's copies in the same host).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(format VST3 LV2)
        set(export_map "${PROJECT_SOURCE_DIR}/cmake/exports/${format}.map")
        target_link_options(Varlomo_${format} PRIVATE "LINKER:--version-script=${export_map}")
        set_property(TARGET Varlomo_${format} APPEND PROPERTY LINK_DEPENDS "${export_map}")
    endforeach()
endif()
