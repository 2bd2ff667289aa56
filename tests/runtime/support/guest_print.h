#pragma once

// Text output of the freestanding test guests: descriptor 1 through the
// guest's _write import (which the boot fixture must name).

extern long _write(int fd, const void* buffer, unsigned long count);

static inline unsigned long guest_length(const char* s) {
    unsigned long n = 0;
    while (s[n]) ++n;
    return n;
}

static inline void print(const char* s) {
    _write(1, s, guest_length(s));
}

static inline void print_number(long v) {
    char text[24];
    int at = sizeof text - 1;
    text[at] = 0;
    const int negative = v < 0;
    unsigned long u = negative ? 0ul - (unsigned long)v : (unsigned long)v;
    do {
        text[--at] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) text[--at] = '-';
    print(text + at);
}
