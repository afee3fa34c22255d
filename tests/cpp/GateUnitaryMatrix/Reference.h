#pragma once
// The gate-matrix tests use the one reference simulator of the tests.
#include "ReferenceState.h"
