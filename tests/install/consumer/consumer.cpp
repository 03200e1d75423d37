// consumer.cpp - the same conversion through icv::converter.
#include <icv/icv.hpp>

#include <cstdio>
#include <string>

int main() {
    try {
        icv::converter c("utf8", "ucs4");
        // The explicit length 8 keeps the leading zero bytes, at which a plain C string would end;
        // the units are 0x41 and 0x20AC.
        const std::string out = c.convert(std::string("\0\0\0\x41\0\0\x20\xAC", 8));
        // Reading bytes as unsigned char stops values above 0x7F from printing sign-extended, as
        // FFFFFFE2 for E2.
        for (unsigned char ch : out) std::printf("%02X", ch);
        std::printf("\n");
    } catch (const icv::conversion_error &e) {
        std::fprintf(stderr, "%s (offset %zu)\n", e.what(), e.offset());
        return 1;
    }
    return 0;
}
