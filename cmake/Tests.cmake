if(VARLOMO_BUILD_TESTS)
    add_subdirectory(tests)
endif()
