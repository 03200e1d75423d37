/* module_check.h - whether an open file may be handed to the loader.
 * Looks only through the descriptor, so what is checked is what is then
 * loaded; reads the ELF header and program headers and nothing else. */
#ifndef ICV_HOST_MODULE_CHECK_H
#define ICV_HOST_MODULE_CHECK_H

#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NULL when `fd` is a regular file holding an ELF shared object of this
 * build's class, byte order and machine whose program headers, and every
 * part of the file they describe, lie within the file; otherwise why not,
 * as a phrase such as "not a regular file". `st` receives the file's
 * status either way (when fstat succeeds). Never blocks on a FIFO opened
 * with O_NONBLOCK: such a file is refused by its type before any read. */
const char *icv_module_file_problem(int fd, struct stat *st);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_CHECK_H */
