# One binary-data target per kind of resource, each with its own header and namespace.
function(varlomo_add_resources target pattern)
    file(GLOB files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${pattern}")
    if(NOT files)
        message(FATAL_ERROR "No resources match ${pattern}")
    endif()
    juce_add_binary_data(${target} HEADER_NAME "${target}.h" NAMESPACE ${target} SOURCES ${files})
    # JUCE regenerates the data only when the list of files changes; an edited resource
    # (a retrained model, a redrawn image) must be embedded again too.
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode/BinaryData1.cpp"
                       APPEND DEPENDS ${files})
    # Hidden: the plug-in binaries export their entry points and nothing else.
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(Varlomo PRIVATE ${target})
    target_include_directories(VarlomoCore INTERFACE
        $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

varlomo_add_resources(VarlomoArtwork "resources/artwork/*.png")
varlomo_add_resources(VarlomoFont "resources/font/*.ttf")
varlomo_add_resources(VarlomoModels "resources/models/*.json")
varlomo_add_resources(VarlomoPresets "resources/presets/*.rcp")
