/* module_folders.h - the folders where modules are looked for, in order:
 * each absolute entry of ICV_MODULE_PATH, then icv/ beside the library's
 * own file. */
#ifndef ICV_HOST_MODULE_FOLDERS_H
#define ICV_HOST_MODULE_FOLDERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls `fn` with each folder in search order. Entries of ICV_MODULE_PATH
 * that are empty or relative are skipped (a relative one would name
 * whatever folder is current at the first open), as are entries too long
 * for a path.
 * Stops at the first nonzero result of `fn` and returns it; else 0. */
int icv_each_module_folder(int (*fn)(const char *folder, void *arg), void *arg);

/* The value of ICV_MODULE_PATH as this library sees it (read with
 * secure_getenv), or "" when unset or ignored. */
const char *icv_module_path_setting(void);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_FOLDERS_H */
