#pragma once
// The GPU back end is built twice: for CUDA devices into the library, and a
// second time with the host compiler for the tests, where Thrust runs on its
// host (CPP) system and a fake CUDA runtime stands in for the devices. The
// second build places every class in an inline namespace of its own, so a
// test program can link both the library and the host build without the two
// sets of symbols meeting.
#ifdef VANTREL3_GPU_HOST_SIM
#define VANTREL3_GPU_NS_BEGIN inline namespace gpu_host_sim {
#define VANTREL3_GPU_NS_END }
#else
#define VANTREL3_GPU_NS_BEGIN
#define VANTREL3_GPU_NS_END
#endif
