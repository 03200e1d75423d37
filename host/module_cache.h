/* module_cache.h - the module serving each pair, found once and kept.
 * A module is looked up once per pair and folder setting and stays loaded
 * for the life of the process; lookups are safe from any thread. */
#ifndef ICV_HOST_MODULE_CACHE_H
#define ICV_HOST_MODULE_CACHE_H

#include "module_loader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module converting `fromcode` to `tocode`: the first module folder
 * holding the file decides. Returns NULL with errno EINVAL (refused name,
 * no such module, a file refused) or ENOMEM. */
const icv_module *icv_module_for(const char *tocode, const char *fromcode);

/* Why the calling thread's last icv_module_for found a file but refused
 * it, as "PATH: REASON"; "" when its last call did not refuse a file. */
const char *icv_module_refusal(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_CACHE_H */
