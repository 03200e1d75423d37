/* consumer.c - converts "A€" from UCS-4 with the installed host library
 * and prints the UTF-8 as hexadecimal. */
#include <icv/icv.h>
#include <stdio.h>

int main(void) {
    char in[] = {0, 0, 0, 0x41, 0, 0, 0x20, (char)0xAC};
    char out[16];
    char *inp = in, *outp = out;
    size_t inleft = sizeof in, outleft = sizeof out;
    icv_t cd = icv_open("UTF-8", "UCS-4");
    if (cd == (icv_t)-1) {
        perror("icv_open");
        return 1;
    }
    if (icv_iconv(cd, &inp, &inleft, &outp, &outleft) == (size_t)-1) {
        perror("icv_iconv");
        return 1;
    }
    icv_close(cd);
    for (char *p = out; p < outp; ++p) printf("%02X", (unsigned char)*p);
    printf("\n");
    return 0;
}
