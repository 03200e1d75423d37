/* source_edges.h - where a buffer of a conversion's input may end before the
 * end of its stream: after whole characters and, when the flag word restores
 * escapes, before a tail that more input could make an escape. Knows the
 * character width and byte-order rule of each source encoding. */
#ifndef ICV_HOST_SOURCE_EDGES_H
#define ICV_HOST_SOURCE_EDGES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct source_shape source_shape;

/* The shape of the source encoding with the canonical name `canonical`; one
 * the table does not name is taken as byte-wide. Never NULL. */
const source_shape *icv_source_shape(const char *canonical);

/* How many of the `length` bytes at `buf`, which start at a character of a
 * `source` stream, may be converted now under the flag word `flags`: whole
 * characters, less a tail that could begin an escape `flags` restores. */
size_t icv_ready_bytes(const source_shape *source, int flags, const unsigned char *buf,
                       size_t length);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_SOURCE_EDGES_H */
