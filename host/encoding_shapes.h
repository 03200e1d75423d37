/* encoding_shapes.h - what the host knows of the encodings of its modules:
 * the width of their code units and whether a stream's byte order is its
 * own. From that, where a buffer of a source may end before the end of its
 * stream, and the most a call can write into a target. */
#ifndef ICV_HOST_ENCODING_SHAPES_H
#define ICV_HOST_ENCODING_SHAPES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct encoding_shape encoding_shape;

/* The shape of the encoding with the canonical name `canonical`; one the
 * table does not name is taken as byte-wide. Never NULL. */
const encoding_shape *icv_encoding_shape(const char *canonical);

/* How many of the `length` bytes at `buf`, which start at a character of a
 * stream of `source`, may be converted now under the flag word `flags`:
 * whole characters (a UTF-8 sequence the buffer does not finish waits),
 * less a tail that could begin an escape `flags` restores or, from UTF-8
 * while escapes are written, text that reads as one. */
size_t icv_ready_bytes(const encoding_shape *source, int flags, const unsigned char *buf,
                       size_t length);

/* The most a call converting `length` bytes of input can write into
 * `target`; SIZE_MAX when that does not fit in a size_t. */
size_t icv_most_output(const encoding_shape *target, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_ENCODING_SHAPES_H */
