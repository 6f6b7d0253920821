#pragma once
// Timeline.h names this by its former place; it lives in kernels/.
#include "render/gpu/soft/kernels/BlurKernel.h"
