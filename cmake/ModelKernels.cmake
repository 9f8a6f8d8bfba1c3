# Instruction-set flags for the LSTM kernels.
#
# The plug-in is built for baseline x86-64; only the AVX2/FMA kernel's own unit gets -mavx2 -mfma,
# and the models call it only after checking the processor at run time. Contraction stays off
# there so that its plain arithmetic (the control ramp) matches the baseline kernels bit for bit.
# On other processors the unit compiles to a stub and the Eigen kernel runs.
#
# ModelKernelTarget: the library that compiles models/*.cpp (default VarlomoCore).

if (NOT DEFINED ModelKernelTarget)
    set (ModelKernelTarget VarlomoCore)
endif()

if (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    get_filename_component (_modelKernelDir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    if (CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set_source_files_properties ("${_modelKernelDir}/models/LstmKernelsAvx2.cpp"
            TARGET_DIRECTORY ${ModelKernelTarget}
            PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=off")
    elseif (MSVC)
        set_source_files_properties ("${_modelKernelDir}/models/LstmKernelsAvx2.cpp"
            TARGET_DIRECTORY ${ModelKernelTarget}
            PROPERTIES COMPILE_OPTIONS "/arch:AVX2;/fp:precise")
    endif()
endif()
