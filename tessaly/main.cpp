#include <cstdio>

int main() {
    std::fputs("tessaly failed to start: start-up is not wired yet\n", stderr);
    return 1;
}
