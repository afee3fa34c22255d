// The device manager's host build: the same source as the device build.
#include "GPU/GPUGatesWrapper.cu"
