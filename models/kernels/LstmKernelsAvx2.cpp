/*  LSTM kernel for x86-64 processors with AVX2 and FMA. This unit alone is compiled with
    -mavx2 -mfma (models/CMakeLists.txt); the models call it only after the dispatcher has
    checked the processor, so the plug-in as a whole still runs on baseline x86-64.
*/

#include "LstmKernels.h"

#if defined(__AVX2__) && defined(__FMA__)

#include "LstmKernelsAvx.h"

const lstm::KernelTable* lstm::avx2FmaKernelTable() noexcept
{
    return &avxKernelTable;
}

#else

const lstm::KernelTable* lstm::avx2FmaKernelTable() noexcept
{
    return nullptr;
}

#endif
