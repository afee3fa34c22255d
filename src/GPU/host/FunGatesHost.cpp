// The gate kernels' host build: the same source as the device build.
#include "GPU/FunGates.cu"
