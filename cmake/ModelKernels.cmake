# Instruction-set flags for the LSTM kernels.
#
# The plug-in is built for baseline x86-64. Only the kernels' own units get more: AVX2 and FMA
# for LstmKernelsAvx2.cpp, and AVX-512VL on top for LstmKernelsAvx512.cpp. The models call them
# only after checking the processor at run time. Contraction stays off there so that the plain
# arithmetic of those units (the control ramp) matches the baseline kernels bit for bit. On
# other processors these units compile to stubs and the Eigen kernel runs.
#
# ModelKernelTarget: the library that compiles models/*.cpp (default Varlomo, the shared code).

if (NOT DEFINED ModelKernelTarget)
    set (ModelKernelTarget Varlomo)
endif()

if (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    get_filename_component (_modelDir "${CMAKE_CURRENT_LIST_DIR}/../models" ABSOLUTE)
    if (CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set (_avx2Flags "-mavx2;-mfma;-ffp-contract=off")
        set (_avx512Flags "-mavx2;-mfma;-mavx512f;-mavx512vl;-ffp-contract=off")
    elseif (MSVC)
        set (_avx2Flags "/arch:AVX2;/fp:precise")
        set (_avx512Flags "/arch:AVX512;/fp:precise")
    endif()
    if (DEFINED _avx2Flags)
        set_source_files_properties ("${_modelDir}/LstmKernelsAvx2.cpp"
            TARGET_DIRECTORY ${ModelKernelTarget}
            PROPERTIES COMPILE_OPTIONS "${_avx2Flags}")
        set_source_files_properties ("${_modelDir}/LstmKernelsAvx512.cpp"
            TARGET_DIRECTORY ${ModelKernelTarget}
            PROPERTIES COMPILE_OPTIONS "${_avx512Flags}")
    endif()
endif()
