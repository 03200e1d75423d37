/* open_bridge.c - opens UCS-4-ICV through the C library's iconv(3) as any
 * program would, converts a marked "A€" and prints whether the process runs
 * in secure mode (as a setuid program does, ignoring GCONV_PATH) and the
 * UTF-8 it got, in hexadecimal: "secure=1 41E282AC". */
#include <iconv.h>
#include <stdio.h>
#include <sys/auxv.h>

int main(void) {
    char in[12] = "\0\0\xFE\xFF" "\0\0\0A" "\0\0\x20\xAC";
    char out[16];
    char *ip = in, *op = out;
    size_t in_left = sizeof in, out_left = sizeof out;
    iconv_t cd = iconv_open("UTF-8", "UCS-4-ICV");
    if (cd == (iconv_t)-1) {
        perror("iconv_open UCS-4-ICV");
        return 1;
    }
    if (iconv(cd, &ip, &in_left, &op, &out_left) == (size_t)-1) {
        perror("iconv");
        return 1;
    }
    iconv_close(cd);
    printf("secure=%lu ", getauxval(AT_SECURE));
    for (const char *p = out; p < op; ++p) printf("%02X", (unsigned char)*p);
    printf("\n");
    return 0;
}
