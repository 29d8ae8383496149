// Mailslots, RPC, network connections (net).
#pragma once

#include "win/types.h"
#include "win/error.h"
