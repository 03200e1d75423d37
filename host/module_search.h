/* module_search.h - the search for the module serving a pair: the module
 * folders walked in order, the first file for the pair loaded, and the
 * outcome kept. A pair is searched once per folder setting and its module
 * stays loaded for the life of the process; safe from any thread. */
#ifndef ICV_HOST_MODULE_SEARCH_H
#define ICV_HOST_MODULE_SEARCH_H

#include "module_loader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module converting `fromcode` to `tocode`: the first module folder
 * holding the file decides. Returns NULL with errno EINVAL (refused name,
 * no such module, a file refused) or ENOMEM. */
const module_entry_points *icv_module_for(const char *tocode, const char *fromcode);

/* Why the calling thread's last icv_module_for found a file but refused
 * it, as "PATH: REASON"; "" when its last call did not refuse a file. */
const char *icv_module_refusal(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_SEARCH_H */
