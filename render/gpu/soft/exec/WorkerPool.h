#pragma once
// Timeline.h names this by its former place; it lives in sched/.
#include "render/gpu/soft/sched/WorkerPool.h"
