#pragma once
// The complex FFT of the reconstruction filters.
namespace scint {

// In-place forward radix-2 FFT of n complex points stored as 2n interleaved doubles (real,
// imaginary): X[k] = sum_j x[j] exp(-2 pi i jk / n), not normalised; n a power of two.
// Nothing happens for n = 0. Applied twice it gives n times the index-reversed sequence,
// which is how the filters transform back.
void FFT3(double* data, unsigned long n);

}  // namespace scint
