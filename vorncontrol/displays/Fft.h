#pragma once
// The spectral displays' transform: an in-place radix-2 decimation-in-time
// FFT over n points stored as 2n interleaved floats (re0, im0, re1, im1, ...),
// unscaled. Every display gets the same bits whichever processor runs it:
// single precision throughout, twiddles by the rotation recurrence, no FMA.

// sign -1: X[k] = sum x[m] e^(-2 pi i km / n); +1: the inverse direction
// without the 1/n factor. n not a power of two (or below 1), or a sign other
// than -1 and +1, leaves the buffer as it is.
void InPlaceFFT(float* data, int n, int sign);
