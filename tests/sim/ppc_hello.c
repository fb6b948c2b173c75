/* A freestanding 32-bit PowerPC program for the harness's tests: prints one line, exits 0. */
static long sc3(long n, long a, long b, long c) {
    register long r0 __asm__("r0") = n;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    __asm__ volatile("sc" : "+r"(r3), "+r"(r0), "+r"(r4), "+r"(r5) : : "memory", "cr0", "ctr", "r6", "r7", "r8",
                     "r9", "r10", "r11", "r12");
    return r3;
}

void _start(void) {
    static const char msg[] = "ppc ok\n";
    sc3(4, 1, (long)msg, sizeof msg - 1);
    sc3(1, 0, 0, 0);
    for (;;) {
    }
}
