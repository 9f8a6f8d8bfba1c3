/*
 * Picks an LSTM kernel at run time and hands out its function table or name. Availability combines
 * a non-null table with, for the two AVX kernels, processor feature checks; bestKernel applies
 * that test from fastest to slowest. No result is cached, so each call repeats the checks.
 */
#include "LstmKernels.h"

#include <initializer_list>

namespace lstm
{
bool isAvailable (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::generic:
            return true;
        case Kernel::sse2:
            // The table alone decides here; no processor feature is queried.
            return sse2KernelTable() != nullptr;
        case Kernel::avx2Fma:
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
            // The check includes the operating system's support for the AVX registers.
            __builtin_cpu_init();
            return avx2FmaKernelTable() != nullptr && __builtin_cpu_supports ("avx2") &&
                   __builtin_cpu_supports ("fma");
#else
            return false;
#endif
        case Kernel::avx512:
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
            __builtin_cpu_init();
            // AVX2 and FMA are required too, because this kernel also runs 256-bit fused
            // multiply-add code.
            return avx512KernelTable() != nullptr && __builtin_cpu_supports ("avx2") &&
                   __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx512f") &&
                   __builtin_cpu_supports ("avx512vl");
#else
            return false;
#endif
    }
    return false;
}

Kernel bestKernel() noexcept
{
    // Order matters, as the first available kernel wins: with AVX2 and FMA but no AVX-512VL,
    // avx512 fails and avx2Fma is returned.
    for (const auto kernel : {Kernel::avx512, Kernel::avx2Fma, Kernel::sse2})
        if (isAvailable (kernel))
            return kernel;
    return Kernel::generic;
}

const KernelTable& kernelTable (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::sse2:
            return *sse2KernelTable();
        case Kernel::avx2Fma:
            return *avx2FmaKernelTable();
        case Kernel::avx512:
            return *avx512KernelTable();
        case Kernel::generic:
            break;
    }
    // Reached by generic and by values outside the enumeration.
    return *genericKernelTable();
}

const char* kernelName (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::generic:
            return "generic";
        case Kernel::sse2:
            return "sse2";
        case Kernel::avx2Fma:
            return "avx2fma";
        case Kernel::avx512:
            return "avx512";
    }
    return "unknown";
}
} // namespace lstm
