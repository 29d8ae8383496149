// Marks the documented entry points of a deliverable library. Libraries are
// built with hidden visibility, so only what carries this mark leaves them,
// with C linkage and its plain name.
#pragma once

#ifdef __cplusplus
#define KORV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KORV_EXPORT __attribute__((visibility("default")))
#endif
