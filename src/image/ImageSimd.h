#pragma once

// Which vector instruction set the image kernels may use. Every kernel has an SSE2 form (the x86-64
// baseline) and some an AVX2 form chosen at run time; all forms give the same bits.
namespace image_simd {

// True when the processor has AVX2 and its use is allowed.
bool UseAvx2();

// Allows or forbids the AVX2 forms (allowed by default), so that tests and benchmarks can reach the
// SSE2 forms on any machine. Not meant to be changed while kernels run on other threads.
void AllowAvx2(bool allowed);

}  // namespace image_simd
