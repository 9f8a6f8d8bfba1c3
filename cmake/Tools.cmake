# Programs under tools/: each folder with its own CMakeLists.txt is part of the build.
if(VARLOMO_BUILD_TOOLS)
    file(GLOB tool_lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt")
    foreach(tool_list IN LISTS tool_lists)
        get_filename_component(tool_dir "${tool_list}" DIRECTORY)
        add_subdirectory("${tool_dir}")
    endforeach()
endif()
