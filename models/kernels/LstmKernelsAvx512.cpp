/*  LSTM kernel for x86-64 processors with AVX2, FMA and AVX-512VL: the AVX2 kernel
    with 32 vector registers. This unit alone is compiled with -mavx2 -mfma -mavx512f -mavx512vl
    (models/CMakeLists.txt); the models call it only after the dispatcher has
    checked the processor, so the plug-in as a whole still runs on baseline x86-64.
*/

#include "LstmKernels.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__AVX512F__) && defined(__AVX512VL__)

#include "LstmKernelsAvx.h"

const lstm::KernelTable* lstm::avx512KernelTable() noexcept
{
    return &avxKernelTable;
}

#else

const lstm::KernelTable* lstm::avx512KernelTable() noexcept
{
    return nullptr;
}

#endif
