#include "tomography/fft3.h"

#include "display/imagemath.h"

namespace scint {

// The frame filter's transform is the same radix-2 butterfly with the same twiddle
// recurrence; one implementation serves both.
void FFT3(double* data, unsigned long n) { FFT2(data, n); }

}  // namespace scint
