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
varlomo_add_resources(VarlomoPresets "resources/presets/*.rcp")

# The model documents are compiled to C++ arrays: varlomo-packmodels (tools/packmodels/), a host
# program built first, reads each one with the plug-in's own loader and writes its weights in the
# layers' packed order, so that ModelLibrary copies them instead of parsing JSON when a process
# opens its first instance. The documents stay the source; the arrays live in the build tree.
add_executable(varlomo-packmodels "${PROJECT_SOURCE_DIR}/tools/packmodels/PackModelsMain.cpp")
target_link_libraries(varlomo-packmodels PRIVATE VarlomoNetworks)
set_target_properties(varlomo-packmodels PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")

file(GLOB varlomo_model_documents CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/models/*.json")
set(varlomo_packed_dir "${CMAKE_CURRENT_BINARY_DIR}/packed_models")
# The program rewrites a file only when its text changes, and the stamp records the run, so that
# an unchanged result compiles nothing again.
add_custom_command(
    OUTPUT "${varlomo_packed_dir}/VarlomoPackedModels.stamp"
    BYPRODUCTS "${varlomo_packed_dir}/VarlomoPackedModels.h" "${varlomo_packed_dir}/VarlomoPackedModels.cpp"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${varlomo_packed_dir}"
    COMMAND varlomo-packmodels "${varlomo_packed_dir}/VarlomoPackedModels.h"
                               "${varlomo_packed_dir}/VarlomoPackedModels.cpp" ${varlomo_model_documents}
    COMMAND "${CMAKE_COMMAND}" -E touch "${varlomo_packed_dir}/VarlomoPackedModels.stamp"
    DEPENDS varlomo-packmodels ${varlomo_model_documents}
    COMMENT "Packing the model documents"
    VERBATIM)
add_library(VarlomoPackedModels STATIC
    "${varlomo_packed_dir}/VarlomoPackedModels.cpp"
    "${varlomo_packed_dir}/VarlomoPackedModels.stamp")
target_include_directories(VarlomoPackedModels PUBLIC "${varlomo_packed_dir}")
set_target_properties(VarlomoPackedModels PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(Varlomo PRIVATE VarlomoPackedModels)
target_include_directories(VarlomoCore INTERFACE "${varlomo_packed_dir}")
