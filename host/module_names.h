/* module_names.h - from a pair of encoding names to a module's file name.
 * Checks each name, maps it through the alias table to its canonical form
 * and joins folder, "FROM+TO" and ".so". Pure string work: nothing is
 * opened, loaded or looked up in the file system, so any input is safe. */
#ifndef ICV_HOST_MODULE_NAMES_H
#define ICV_HOST_MODULE_NAMES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest encoding name accepted, in bytes. */
#define ICV_NAME_MAX 64

/* 1 when `name` may become part of a file name: 1 to ICV_NAME_MAX bytes of
 * ASCII letters, digits, '-', '_' and '.', not starting with '.'. */
int icv_name_is_safe(const char *name);

/* Writes the canonical form of a safe `name` into `canonical` (room for
 * ICV_NAME_MAX + 1 bytes): the alias table's entry when the name is an alias
 * (compared without regard to case), else the name in upper case.
 * Returns 0, or EINVAL (nothing written) when the name is not safe. */
int icv_canonical_name(const char *name, char *canonical);

/* Forms "<folder>/<FROM>+<TO>.so" from the canonical names in `path`
 * (`size` bytes of room, terminator included). `folder` is used as given;
 * an empty folder is refused. Returns 0, EINVAL for a refused name or
 * folder, or ENAMETOOLONG when the path does not fit; on failure `path`
 * holds an empty string (when size > 0). */
int icv_module_file(const char *tocode, const char *fromcode, const char *folder,
                    char *path, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_NAMES_H */
