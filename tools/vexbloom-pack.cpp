#include <cstdio>

int main() {
    std::fprintf(stderr, "vexbloom-pack: not built yet\n");
    return 2;
}
