#pragma once
// Timeline.cpp names this by its former place; it lives in sched/.
#include "render/gpu/soft/sched/CpuBudget.h"
