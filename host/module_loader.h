/* module_loader.h - one module file from its path to its entry points.
 * The file is opened once, checked through that descriptor and loaded
 * through the same descriptor, so nothing can take its place in between. */
#ifndef ICV_HOST_MODULE_LOADER_H
#define ICV_HOST_MODULE_LOADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The entry points of a loaded module that a host calls, each resolved by
 * its name (_icv_open, _icv_open_attr, _icv_iconv, _icv_iconvctl,
 * _icv_close, _icv_iconvstr; see icv/icv_module.h). */
typedef struct module_entry_points {
    void *(*open)(void);
    void *(*open_attr)(int flags, void *reserved);
    size_t (*iconv)(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft);
    int (*ctl)(void *handle, int request, void *arg);
    void (*close)(void *handle);
    size_t (*iconvstr)(char *in, size_t *inlen, char *out, size_t *outlen, int flags);
} module_entry_points;

typedef enum icv_load_outcome {
    ICV_LOAD_ABSENT,  /* no file at the path: look in the next folder */
    ICV_LOAD_REFUSED, /* a file is there but cannot serve; `reason` says why */
    ICV_LOAD_DONE     /* `module` holds the entry points */
} icv_load_outcome;

/* Loads the module file at `path` (RTLD_NOW | RTLD_LOCAL) and resolves its
 * entry points. A file that is not a regular ELF shared object for this
 * machine, whole as far as its program headers go, is refused before the
 * loader sees it; one the loader rejects is refused with the loader's
 * text; one lacking an entry point with "lacks NAME". On ICV_LOAD_REFUSED
 * the reason is written to `reason` (`size` bytes, truncated to fit).
 *
 * The loader knows a module by the name "/proc/PID/fd/N" of the descriptor
 * it came through, and answers a later open of that name with the module
 * it already has; so every descriptor a module came through stays open for
 * the life of the process, a module stays loaded (even one refused for a
 * missing entry point), and a file already loaded is recognised by its
 * device and inode and not loaded again. Needs /proc.
 *
 * Not for two threads at once: the caller serialises. */
icv_load_outcome icv_load_module(const char *path, module_entry_points *module, char *reason,
                                 size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_LOADER_H */
