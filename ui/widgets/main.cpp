#include <cstdio>

int main() {
    std::puts("Vistrel: the application window is not built yet.");
    return 0;
}
