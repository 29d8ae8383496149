// Critical sections, events, mutexes, semaphores, threads, waits (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"
